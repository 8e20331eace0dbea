// request_resend: b_nak until b_return, its limits.
#include <gtest/gtest.h>

#include "screen/status_form.h"
#include "tests/receiver/receiver_rig.h"

namespace {

constexpr uint8_t h = 0x9C;

// A block whose b_data carries a wrong CRC.
bytes bad_block(const bytes& content, size_t from, size_t to, uint16_t crc) {
  bytes s = block_of(h, part(content, from, to), uint32_t(to), crc);
  s[s.size() - 3] ^= 0x01; // data_crc, with the frame check made for it
  const uint16_t check = crc_of(bytes(s.end() - 10, s.end() - 2));
  s[s.size() - 2] = uint8_t(check >> 8);
  s[s.size() - 1] = uint8_t(check);
  return s;
}

// A good block [0, good_to), then [good_to, bad_to) with a wrong CRC.
bytes good_then_bad(const bytes& content, size_t good_to, size_t bad_to) {
  uint16_t crc = 0;
  bytes s = block_of(h, part(content, 0, good_to), uint32_t(good_to), crc);
  return s + bad_block(content, good_to, bad_to, crc);
}

// b_return carrying `said`, then the file from `offset` to its end in one
// block, and b_end.
bytes return_and_rest(const bytes& content, uint32_t said, uint32_t offset) {
  const auto size = uint32_t(content.size());
  uint16_t crc = 0;
  bytes s = return_frame(h, said) + block_of(h, part(content, offset, size), size, crc);
  return s + end_frame(h, crc);
}

// A line on which every block after the first fails.
TEST(Resend, AHopelessLineEndsAfterFiftyNaks) {
  receiver_rig rig;
  rig.content = letters(1200);
  rig.stream_after_ack = [&](uint32_t) { return good_then_bad(rig.content, 100, 200); };
  rig.answer_nak = [&](uint32_t offset, int) { return return_frame(h, offset) + bad_block(rig.content, 100, 200, 0); };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.count(b_nak), 50); // the 51st is not sent
  EXPECT_EQ(rig.message(), "Too much errors");
  EXPECT_TRUE(rig.recovery_shown());
  EXPECT_EQ(rig.file("REPORT.BAD"), part(rig.content, 0, 100));
}

// The limit counts the b_nak frames since the last block that brought data:
// a long file on a line that keeps moving data needs more than 50 in all.
TEST(Resend, AWorkableLineMayNeedMoreThanFiftyNaksInAll) {
  receiver_rig rig;
  rig.content = letters(6100);
  const size_t size = rig.content.size();
  rig.stream_after_ack = [&](uint32_t) { return good_then_bad(rig.content, 100, 200); };
  // Each resend brings one good block, and the next goes bad again.
  rig.answer_nak = [&](uint32_t offset, int) {
    uint16_t crc = 0;
    bytes s = return_frame(h, offset) + block_of(h, part(rig.content, offset, offset + 100), offset + 100, crc);
    if (offset + 100 < size) return s + bad_block(rig.content, offset + 100, offset + 200, crc);
    return s + end_frame(h, crc);
  };
  EXPECT_EQ(rig.run(), 6);
  EXPECT_EQ(rig.count(b_nak), 60);
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

TEST(Resend, SixNaksWithoutReturnEndTheReceive) {
  receiver_rig rig;
  rig.content = letters(2000);
  rig.stream_after_ack = [&](uint32_t) { return good_then_bad(rig.content, 1000, 2000); };
  rig.answer_nak = [](uint32_t, int) { return bytes{}; };
  const int64_t begun = rig.now_ns();
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.offsets(b_nak), (std::vector<uint32_t>(6, 1000)));
  EXPECT_EQ(rig.message(), "Consecutive Naks without return");
  // Each b_nak counts, and so does each wait without b_return.
  EXPECT_EQ(rig.field(field_errors), "12");
  EXPECT_GE(rig.now_ns() - begun, 6 * 53 * tick_ns);
  EXPECT_EQ(rig.file("REPORT.BAD"), part(rig.content, 0, 1000));
}

// Frames of the sender's that were on their way, also a damaged one, pass
// within the wait; a b_return later than 54 ticks is a failed attempt.
TEST(Resend, OnlyAWaitWithoutReturnSendsTheNextNak) {
  receiver_rig rig;
  rig.content = letters(2000);
  rig.stream_after_ack = [&](uint32_t) { return good_then_bad(rig.content, 1000, 2000); };
  rig.answer_nak = [&](uint32_t offset, int count) {
    if (count == 1) {
      bytes damaged = header_frame(h);
      damaged[3] ^= 1;
      rig.feed_after(10, damaged + data_frame(h, 5, 5) + bytes{1, 2, 3});
      rig.feed_after(60, return_frame(h, offset)); // too late
      return bytes{};
    }
    return return_and_rest(rig.content, offset, offset);
  };
  EXPECT_EQ(rig.run(), 2);
  EXPECT_EQ(rig.count(b_nak), 2);
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

TEST(Resend, TheDataComesAgainFromTheNakOffsetWhateverTheReturnSays) {
  receiver_rig rig;
  rig.content = letters(2000);
  rig.stream_after_ack = [&](uint32_t) { return good_then_bad(rig.content, 1000, 2000); };
  rig.answer_nak = [&](uint32_t offset, int) { return return_and_rest(rig.content, 12345, offset); };
  EXPECT_EQ(rig.run(), 2);
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

} // namespace
