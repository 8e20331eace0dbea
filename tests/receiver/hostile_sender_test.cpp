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
