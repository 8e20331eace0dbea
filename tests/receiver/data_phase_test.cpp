// The data phase: blocks checked against the running CRC, frames parsed in
// the data stream, errors answered with b_nak, the end of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "screen/status_form.h"
#include "tests/receiver/receiver_rig.h"

namespace {

using strings = std::vector<std::string>;
using offsets = std::vector<uint32_t>;
constexpr uint8_t h = 0x9C; // the data phase's header byte in these tests

// content from `from` in blocks ending at each of `ends`, the CRC running on
// from 0, then b_end.
bytes stream_with(const bytes& content, size_t from, const std::vector<size_t>& ends, bool with_end = true) {
  bytes out;
  uint16_t crc = 0;
  for (size_t end : ends) {
    out = out + block_of(h, part(content, from, end), uint32_t(end), crc);
    from = end;
  }
  return with_end ? out + end_frame(h, crc) : out;
}

// Block ends every `size` bytes from `from` to `to`.
std::vector<size_t> ends_every(size_t from, size_t to, size_t size) {
  std::vector<size_t> ends;
  for (size_t at = from; at < to;) ends.push_back(at = std::min(at + size, to));
  return ends;
}

std::vector<size_t> joined(std::vector<size_t> a, const std::vector<size_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A block of 4096 bytes is the largest; a byte more is an error, raw or as
// b_header, answered with a b_nak from the end of the last good block.
struct size_case {
  const char* label;
  size_t big_block;    // data bytes in the second block
  bool last_is_header; // its last byte is the header byte (a b_header)
  int naks;
};
void PrintTo(const size_case& c, std::ostream* os) { *os << c.label; }

class BlockSize : public testing::TestWithParam<size_case> {};

TEST_P(BlockSize, LimitIs4096) {
  const size_case& c = GetParam();
  receiver_rig rig;
  rig.content = letters(1000 + 4097 + 500);
  if (c.last_is_header) rig.content[1000 + c.big_block - 1] = h;
  const size_t size = rig.content.size();
  rig.stream_after_ack = [&](uint32_t) {
    return stream_with(rig.content, 0, joined({1000, 1000 + c.big_block}, ends_every(1000 + c.big_block, size, 1024)));
  };
  EXPECT_EQ(rig.run(), 5);
  EXPECT_EQ(rig.count(b_nak), c.naks);
  if (c.naks) {
    EXPECT_EQ(rig.offsets(b_nak), offsets{1000});
  }
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockSize,
    testing::Values(size_case{"Exactly4096", 4096, false, 0},
                    size_case{"Exactly4096EndingInHeader", 4096, true, 0},
                    size_case{"OneRawByteMore", 4097, false, 1},
                    size_case{"OneHeaderByteMore", 4097, true, 1}),
    [](const testing::TestParamInfo<size_case>& row) { return std::string(row.param.label); });

// Streams that a sender may send and that all give the whole file.
struct stream_case {
  const char* label;
  bytes content;
  std::function<bytes(const bytes&)> stream;
  uint32_t final_ack;
};
void PrintTo(const stream_case& c, std::ostream* os) { *os << c.label; }

class GoodStream : public testing::TestWithParam<stream_case> {};

TEST_P(GoodStream, GivesTheWholeFile) {
  const stream_case& c = GetParam();
  receiver_rig rig;
  rig.content = c.content;
  rig.stream_after_ack = [&](uint32_t) { return c.stream(c.content); };
  EXPECT_EQ(rig.run(), int16_t(c.content.size() / 1000));
  EXPECT_EQ(rig.file("REPORT.TXT"), c.content);
  EXPECT_EQ(rig.count(b_nak), 0);
  EXPECT_EQ(rig.offsets(b_ack).back(), c.final_ack);
}

// The received file keeps the sender's date; an announced 0 (no date) leaves
// it at the time of the receive.  A damaged b_init in the stream, whose
// fields land in the b_init buffer, changes nothing of it.
TEST(DataPhase, TheFileTakesTheAnnouncedTime) {
  for (uint32_t announced : {1234567890u, 0u}) {
    receiver_rig rig;
    rig.announced.time = announced;
    bool damaged_sent = false;
    rig.stream_after_ack = [&](uint32_t from) {
      bytes stream = blocks_of(rig.header, rig.content, from);
      if (damaged_sent) return stream;
      damaged_sent = true;
      bytes init = init_frame(rig.header, "REPORT.TXT", uint32_t(rig.content.size()), rig.header, 999);
      init.back() ^= 1;
      stream.insert(stream.begin() + 1034, init.begin(), init.end()); // behind the first block
      return stream;
    };
    const time_t before = time(nullptr);
    EXPECT_EQ(rig.run(), 3);
    struct stat st {};
    ASSERT_EQ(stat((rig.dir + "/REPORT.TXT").c_str(), &st), 0);
    if (announced != 0) {
      EXPECT_EQ(st.st_mtime, time_t(announced));
    } else {
      EXPECT_GE(st.st_mtime, before);
    }
  }
}

bytes with_values(bytes b, std::initializer_list<std::pair<size_t, uint8_t>> changes) {
  for (auto [at, value] : changes) b[at] = value;
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, GoodStream,
    testing::Values(
        stream_case{"HeaderBytesAndCanBytesAsData",
                    with_values(letters(2500), {{0, h}, {1, h}, {700, 24}, {701, 24}, {702, 24}, {703, 24}, {2499, h}}),
                    [](const bytes& b) { return stream_with(b, 0, ends_every(0, b.size(), 1000)); }, 2500},
        stream_case{"EmptyBlocksBetween", letters(2000),
                    [](const bytes& b) { return stream_with(b, 0, {1000, 1000, 1000, 2000, 2000}); }, 2000},
        stream_case{"EmptyFile", {}, [](const bytes&) { return end_frame(h, 0); }, 0},
        // Bytes after the last b_data are covered by b_end's CRC; the b_ack
        // carries the length of the file written.
        stream_case{"DataBeforeTheEnd", letters(1500),
                    [](const bytes& b) {
                      uint16_t crc = 0;
                      bytes s = block_of(h, part(b, 0, 1000), 1000, crc);
                      s = s + stream_of(h, part(b, 1000, 1500), crc);
                      return s + end_frame(h, crc);
                    },
                    1500}),
    [](const testing::TestParamInfo<stream_case>& row) { return std::string(row.param.label); });

// The running CRC is not restarted at a block boundary.
TEST(DataPhase, ASecondBlockWhoseCrcStartsAgainIsRefused) {
  receiver_rig rig;
  rig.content = letters(200);
  rig.stream_after_ack = [&](uint32_t) {
    uint16_t crc = 0;
    bytes s = block_of(h, part(rig.content, 0, 100), 100, crc);
    crc = 0;
    s = s + block_of(h, part(rig.content, 100, 200), 200, crc);
    return s + end_frame(h, crc);
  };
  EXPECT_EQ(rig.run(), 0);
  EXPECT_EQ(rig.offsets(b_nak), offsets{100});
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

// A block whose data_offset does not follow on would be written at the
// wrong place: it is asked for again instead.
TEST(DataPhase, AnOffsetErrorIsAnsweredWithANak) {
  receiver_rig rig;
  rig.content = letters(2000);
  rig.stream_after_ack = [&](uint32_t) {
    uint16_t crc = 0;
    bytes s = block_of(h, part(rig.content, 0, 1000), 1000, crc);
    return s + block_of(h, part(rig.content, 1000, 2000), 2001, crc);
  };
  EXPECT_EQ(rig.run(), 2);
  EXPECT_EQ(rig.offsets(b_nak), offsets{1000});
  EXPECT_EQ(rig.message(), "Offset error");
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

// A header byte followed by a type that the data stream does not carry.
class ForeignType : public testing::TestWithParam<uint8_t> {};

TEST_P(ForeignType, ShowsRxQuestionAndNaks) {
  receiver_rig rig;
  rig.content = letters(2000);
  rig.stream_after_ack = [&](uint32_t) {
    return stream_with(rig.content, 0, {1000}, false) + bytes{h, GetParam(), 0, 0, 0, 0, 0, 0};
  };
  EXPECT_EQ(rig.run(), 2);
  EXPECT_EQ(rig.message(), "Rx: ?");
  EXPECT_EQ(rig.offsets(b_nak), offsets{1000});
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

INSTANTIATE_TEST_SUITE_P(Types, ForeignType, testing::Values(6, 1, 17, 19, 21, 24));

// Checks that fail: the frame's own, a block's, the file's.
struct damage_case {
  const char* label;
  size_t at; // the byte of the stream that is flipped
};
void PrintTo(const damage_case& c, std::ostream* os) { *os << c.label; }

class Damage : public testing::TestWithParam<damage_case> {};

TEST_P(Damage, DrawsOneNakFromTheLastGoodBlock) {
  receiver_rig rig;
  rig.content = letters(3000);
  rig.stream_after_ack = [&](uint32_t) {
    bytes s = stream_with(rig.content, 0, {1000, 2000, 3000});
    s[GetParam().at] ^= 0x01;
    return s;
  };
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.count(b_nak), 1);
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

// Stream layout: 1000 data, b_data (10), 1000 data, b_data, 1000 data, b_data, b_end (6).
INSTANTIATE_TEST_SUITE_P(
    Checks, Damage,
    testing::Values(damage_case{"DataByte", 1500}, damage_case{"DataFrameField", 2012},
                    damage_case{"FirstCheckByte", 2018}, damage_case{"SecondCheckByte", 2019},
                    damage_case{"EndCrc", 3032}),
    [](const testing::TestParamInfo<damage_case>& row) { return std::string(row.param.label); });

TEST(DataPhase, AnEndWhoseCrcDiffersNaksFromTheFileOffset) {
  receiver_rig rig;
  rig.content = letters(2000);
  rig.stream_after_ack = [&](uint32_t) { return stream_with(rig.content, 0, {1000, 2000}, false) + end_frame(h, 0x1234); };
  rig.answer_nak = [&](uint32_t offset, int) { return return_frame(h, offset) + end_frame(h, 0); };
  EXPECT_EQ(rig.run(), 2);
  EXPECT_EQ(rig.offsets(b_nak), offsets{2000});
  EXPECT_EQ(rig.field(field_trace), "Tx: b_ack, Byt = 2000");
}

// What the sender had on its way when the b_nak reached it arrives before
// the b_return; it is passed over, so one bad block costs one b_nak.
TEST(DataPhase, OneCorruptedBlockDrawsExactlyOneNak) {
  receiver_rig rig;
  rig.content = letters(6000);
  rig.content[4500] = h;
  const bytes whole = stream_with(rig.content, 0, ends_every(0, 6000, 1000));
  rig.stream_after_ack = [&](uint32_t) {
    bytes s = whole;
    s[1500] ^= 0x40; // the second block
    return s;
  };
  rig.answer_nak = [&](uint32_t offset, int) {
    // In flight: the rest of the third block and the fourth, with a b_header,
    // their b_data frames, and b_end.
    const bytes in_flight(whole.begin() + 2500, whole.end());
    return in_flight + return_frame(h, offset) + stream_with(rig.content, offset, ends_every(offset, 6000, 500));
  };
  EXPECT_EQ(rig.run(), 6);
  EXPECT_EQ(rig.offsets(b_nak), offsets{1000});
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

struct result_case {
  size_t size;
  int16_t result;
};
void PrintTo(const result_case& c, std::ostream* os) { *os << c.size << " bytes"; }

class Result : public testing::TestWithParam<result_case> {};

TEST_P(Result, IsTheLengthInThousands) {
  receiver_rig rig;
  rig.paced = true;
  rig.block_size = 4096;
  rig.content = letters(GetParam().size);
  EXPECT_EQ(rig.run(), GetParam().result);
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Result, testing::Values(result_case{123456, 123}, result_case{999, 0}));

// The sender starts over: its b_init comes again in the data stream (here
// because the first b_ack was lost, under header byte 22 for both).  What
// the receiver holds under the partial's name stays and is continued.
TEST(DataPhase, AnInitInTheStreamPlacesTheFileAgainAndKeepsThePartial) {
  receiver_rig rig;
  rig.announced.new_header = 22;
  rig.make_file("REPORT.BAD", part(rig.content, 0, 1000));
  int acks = 0;
  rig.on_frame = [&](const sent_frame& f) {
    if (f.type != b_ack || ++acks != 1) return false;
    rig.feed(rig.init_bytes()); // as if the b_ack had not reached the sender
    return true;
  };
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.offsets(b_ack), (offsets{0, 0, 3000, 3000})); // 1000 bytes on disk, all compared
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
  EXPECT_EQ(rig.names(), strings{"REPORT.TXT"});
}

// A new announcement in the stream: the partial of the first is kept aside.
TEST(DataPhase, AnInitOfAnotherFileInTheStreamKeepsTheFirstPartial) {
  receiver_rig rig;
  const bytes first = part(rig.content, 0, 1000);
  rig.stream_after_ack = [&](uint32_t) {
    rig.announced.name = "OTHER.TXT";
    rig.announced.new_header = 0x9D;
    return stream_with(rig.content, 0, {1000}, false) + init_frame(h, "OTHER.TXT", 3000, 0x9D);
  };
  int acks = 0;
  rig.on_frame = [&](const sent_frame& f) {
    if (f.type != b_ack || ++acks != 2) return false;
    EXPECT_EQ(f.raw[0], h); // the answer goes under the header of the b_init
    rig.header = 0x9D;
    uint16_t crc = 0;
    const bytes whole = block_of(0x9D, rig.content, 3000, crc);
    rig.feed(whole + end_frame(0x9D, crc));
    return true;
  };
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.field(field_head), "9D");
  EXPECT_EQ(rig.file("OTHER.TXT"), rig.content);
  EXPECT_EQ(rig.file("REPORT.BAD"), first);
}

} // namespace
