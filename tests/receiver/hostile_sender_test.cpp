// A sender that cannot be trusted: frames of the receiver's own kinds
// arriving from the other side must not change what the receiver sends.
#include <gtest/gtest.h>

#include "tests/receiver/receiver_rig.h"

namespace {

bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

} // namespace

// While it waits for b_return, the receiver reads whatever frame comes into
// the buffer of its type; a b_nak from the sender lands where the
// receiver's own next b_nak is sent from.  Every b_nak of one resend must
// name the end of the last good block.
TEST(HostileSender, ANakFromTheSenderDoesNotMoveTheResendOffset) {
  receiver_rig rig;
  rig.stream_after_ack = [&](uint32_t) {
    const bytes first(rig.content.begin(), rig.content.begin() + 1000);
    uint16_t crc = 0;
    return stream_of(rig.header, first, crc) + data_frame(rig.header, 1000, uint16_t(crc ^ 1));
  };
  rig.answer_nak = [&](uint32_t nak_offset, int count) {
    if (count == 1) return frame_of(rig.header, uint8_t(b_nak), le32(999));
    return return_frame(rig.header, nak_offset) + blocks_of(rig.header, rig.content, nak_offset);
  };
  EXPECT_EQ(rig.run(), 3) << rig.message();
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
  for (uint32_t offset : rig.offsets(b_nak)) EXPECT_EQ(offset, 0u);
}

// A name with control bytes (an escape sequence clears the screen of whoever
// lists the directory) is no name to store: refused like an empty one.
TEST(HostileSender, NamesWithControlBytesAreRefused) {
  for (const char* name : {"A\x01" "B", "\x1b[2J.TXT", "TAB\tNAME", "DEL\x7f"}) {
    receiver_rig rig;
    rig.announced.name = name;
    EXPECT_EQ(rig.run(), -1) << name;
    EXPECT_EQ(rig.cans, 12) << name;
    EXPECT_EQ(rig.message().rfind("Bad file name", 0), 0u) << rig.message();
    EXPECT_TRUE(rig.names().empty()) << name;
  }
}

// A sender that starts over and over: with a new name each time (each
// placement makes a partial), or with the same announcement and another
// file's start each time (each sets the partial aside).  Partials that got
// nothing are not left behind, a few restarts and set-asides are taken, and
// then the receive is refused.
TEST(HostileSender, StartingOverAndOverLeavesFewFilesAndEnds) {
  {
    receiver_rig rig;
    int acks = 0;
    rig.on_frame = [&](const sent_frame& f) {
      if (f.type != b_ack) return false;
      rig.header = rig.announced.new_header;
      rig.feed(init_frame(rig.header, "N" + std::to_string(++acks) + ".TXT", 3000, rig.announced.new_header));
      return true;
    };
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.message(), "Error: the sender started over 4 times");
    EXPECT_EQ(rig.count(b_ack), 4);
    EXPECT_EQ(rig.cans, 12);
    EXPECT_EQ(rig.names(), std::vector<std::string>{});
  }
  {
    receiver_rig rig;
    int variant = 0;
    // Another start of the file, then the same announcement again.
    const auto start_again = [&] {
      uint16_t crc = 0;
      return block_of(rig.header, letters(1000, size_t(++variant)), 1000, crc) +
             init_frame(rig.header, rig.announced.name, 3000, rig.announced.new_header);
    };
    rig.on_frame = [&](const sent_frame& f) {
      rig.header = rig.announced.new_header;
      if (f.type == b_ack) rig.feed(start_again());
      if (f.type == b_nak) rig.feed(return_frame(rig.header, f.offset()) + start_again());
      return true;
    };
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.message(), "Error: 3 partial files kept aside in this run");
    EXPECT_EQ(rig.names(), (std::vector<std::string>{"REPORT.BAD", "REPORT.BAD.1", "REPORT.BAD.2", "REPORT.BAD.3"}));
  }
}
