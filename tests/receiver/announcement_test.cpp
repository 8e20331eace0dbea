// An announcement the data does not keep to: a file shorter or longer than
// its announced size, a header byte that cannot work, and bytes lost to a
// full ring.  None of them may end as a success or write past the size.
#include <gtest/gtest.h>

#include <algorithm>

#include "serial/serial_line.h"
#include "tests/receiver/receiver_rig.h"

namespace {

using strings = std::vector<std::string>;

// The sender announces one size and sends another.
struct size_case {
  const char* label;
  int64_t announced;
  size_t sent;
  const char* message;
  size_t kept;               // bytes under REPORT.BAD afterwards
  std::vector<uint32_t> naks; // the b_nak offsets
};
void PrintTo(const size_case& c, std::ostream* os) { *os << c.label; }

class LyingSize : public testing::TestWithParam<size_case> {};

// The b_nak frames to a sender that keeps sending past the size from there:
// the limit of 50, and the one that tells it where the file ends.
std::vector<uint32_t> refused_at(uint32_t offset) { return std::vector<uint32_t>(51, offset); }

TEST_P(LyingSize, FailsAndKeepsOnlyTheAnnouncedBytes) {
  const size_case& c = GetParam();
  receiver_rig rig;
  rig.announced.size = c.announced;
  rig.content = letters(c.sent);
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), c.message);
  EXPECT_EQ(rig.offsets(b_nak), c.naks);
  EXPECT_EQ(rig.cans, 12); // the sender is told at once
  // A partial that got no byte is not left behind, nor a note that it is.
  EXPECT_EQ(rig.recovery_shown(), c.kept > 0);
  EXPECT_EQ(rig.names(), c.kept > 0 ? strings{"REPORT.BAD"} : strings{});
  if (c.kept > 0) {
    EXPECT_EQ(rig.file("REPORT.BAD"), part(rig.content, 0, c.kept));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LyingSize,
    testing::Values(size_case{"Shorter", 4000, 3000, "Error: received 3000 of 4000 bytes", 3000, {}},
                    // Asked for again up to the b_nak limit (it might be
                    // noise), then refused with one b_nak more.
                    size_case{"Longer", 3000, 8000, "Error: more than 3000 bytes", 2048, refused_at(2048)},
                    size_case{"LongerByOne", 3072, 3073, "Error: more than 3072 bytes", 3072, refused_at(3072)},
                    size_case{"EmptyButData", 0, 10, "Error: more than 0 bytes", 0, refused_at(0)}),
    [](const testing::TestParamInfo<size_case>& row) { return std::string(row.param.label); });

// Noise on the header byte of a b_header in the last block makes the frame
// data: the block runs 4 bytes past the size.  Asked for again, the same
// hit may come again; the first clean copy is taken.
TEST(Announcement, ALastBlockRunOverByNoiseIsTakenWhenACleanCopyComes) {
  for (const int hits : {1, 2, 10}) {
    receiver_rig rig;
    rig.content[2990] = rig.announced.new_header; // sent as a b_header
    const auto last_block_hit = [&](uint32_t from) {
      bytes stream = blocks_of(rig.header, rig.content, from, 1024);
      const bytes b_header_frame = header_frame(rig.header);
      const auto frame = std::search(stream.begin(), stream.end(), b_header_frame.begin(), b_header_frame.end());
      *frame ^= 0x80; // its header byte, and the frame is 5 data bytes
      return stream;
    };
    rig.stream_after_ack = last_block_hit;
    rig.answer_nak = [&](uint32_t from, int count) {
      return return_frame(rig.header, from) +
             (count < hits ? last_block_hit(from) : blocks_of(rig.header, rig.content, from, 1024));
    };
    EXPECT_EQ(rig.run(), 3) << hits << " " << rig.message();
    EXPECT_EQ(rig.offsets(b_nak), std::vector<uint32_t>(size_t(hits), 2048)) << hits;
    EXPECT_EQ(rig.file("REPORT.TXT"), rig.content) << hits;
  }
}

// 0 would make every frame search find a header at once, 24 every search look
// like a Ctrl-X burst; 255 is never chosen.  Such an announcement is a bad
// b_init: asked for again with b_nak 0, and no file is made.
TEST(Announcement, AnUnusableHeaderByteIsABadInit) {
  for (uint8_t value : {0, 24, 255}) {
    receiver_rig rig;
    rig.announced.new_header = value;
    rig.on_frame = [&](const sent_frame& f) {
      if (f.type == b_nak) rig.feed(rig.init_bytes());
      return true;
    };
    EXPECT_EQ(rig.run(), -1) << int(value);
    EXPECT_EQ(rig.message(), "Error on initialize block") << int(value);
    EXPECT_EQ(rig.starts, 1) << int(value);
    EXPECT_EQ(rig.count(b_ack), 0) << int(value);
    for (uint32_t offset : rig.offsets(b_nak)) EXPECT_EQ(offset, 0u);
    EXPECT_TRUE(rig.names().empty()) << int(value);
  }
}

TEST(Announcement, EveryOtherHeaderByteIsTaken) {
  for (uint8_t value : {1, 5, 21, 22, 23, 25, 254}) {
    receiver_rig rig;
    rig.content = letters(3000);
    rig.announced.new_header = value;
    EXPECT_EQ(rig.run(), 3) << int(value) << " " << rig.message();
    EXPECT_EQ(rig.file("REPORT.TXT"), rig.content) << int(value);
  }
}

// Bytes that found the ring full are lost from the middle of the stream: the
// receiver keeps the block that came whole before them and asks for
// everything after it again.
TEST(Announcement, BytesLostToAFullRingAreAskedForAgain) {
  receiver_rig rig;
  rig.stream_after_ack = [&](uint32_t) {
    bytes stream = blocks_of(rig.header, rig.content, 0, 1024);
    rig.inject(part(stream, 0, 1500));
    for (int lost = 0; lost < 7; ++lost) count_overrun(); // as the interrupt counts them
    return part(stream, 1507, stream.size());
  };
  EXPECT_EQ(rig.run(), 3) << rig.message();
  EXPECT_EQ(rig.offsets(b_nak), std::vector<uint32_t>{1024});
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

// A receiver whose program fell behind while a whole ringful came, and more
// was lost, takes the blocks in the ring before it asks again: a sender that
// always sends faster than the receiver reads still gets its file through.
TEST(Announcement, AReceiverARingfulBehindKeepsTheBlocksInIt) {
  receiver_rig rig;
  rig.content = letters(60000);
  // Everything at once, every time: what the ring cannot hold is lost.
  rig.stream_after_ack = [&](uint32_t offset) {
    rig.inject(blocks_of(rig.header, rig.content, offset, 1024));
    return bytes{};
  };
  rig.answer_nak = [&](uint32_t offset, int) {
    rig.inject(return_frame(rig.header, offset) + blocks_of(rig.header, rig.content, offset, 1024));
    return bytes{};
  };
  EXPECT_EQ(rig.run(), 60) << rig.message(); // success: the file's size in thousands
  const std::vector<uint32_t> naks = rig.offsets(b_nak);
  ASSERT_FALSE(naks.empty());
  for (size_t i = 0; i < naks.size(); ++i) EXPECT_GT(naks[i], i ? naks[i - 1] : 0u) << "b_nak " << i;
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

} // namespace

// On a noisy line a frame whose header byte was hit arrives as data: in the
// last block that runs past the announced size.  The block is asked for
// again, not the receive failed.
TEST(Announcement, ALastBlockRunPastTheSizeByNoiseIsAskedAgain) {
  for (const uint8_t hit : {uint8_t(0), uint8_t(1)}) { // a b_header's or the b_data's header byte
    receiver_rig rig;
    bytes content = letters(3000);
    content[2990] = rig.announced.new_header; // travels as a b_header near the end
    rig.content = content;
    bool damaged = false;
    rig.stream_after_ack = [&](uint32_t from) {
      bytes stream = blocks_of(rig.header, rig.content, from);
      if (damaged) return stream;
      damaged = true;
      // The last block's b_header, or its b_data, loses its header byte.
      const size_t at = hit == 0 ? stream.size() - 6 - 10 - 9 - 5 : stream.size() - 6 - 10;
      EXPECT_EQ(stream[at], rig.header);
      stream[at] ^= 0x01;
      return stream;
    };
    EXPECT_EQ(rig.run(), 3) << rig.message();
    EXPECT_EQ(rig.file("REPORT.TXT"), content);
    EXPECT_EQ(rig.cans, 0);
  }
}
