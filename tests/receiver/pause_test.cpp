// Flow control: b_xoff when the ring is nearly full, b_xon when it has
// drained, wherever the data phase then stands.
#include <gtest/gtest.h>

#include "screen/status_form.h"
#include "tests/receiver/receiver_rig.h"

namespace {

using types = std::vector<int16_t>;
constexpr uint8_t h = 0x9C;

// Four blocks of the file's data, and b_end if asked: with the end it is
// data + 46 bytes on the line.
bytes four_blocks(const bytes& content, bool with_end) {
  const size_t quarter = content.size() / 4;
  bytes s;
  uint16_t crc = 0;
  for (size_t k = 0; k < 4; ++k) {
    const size_t to = k == 3 ? content.size() : (k + 1) * quarter;
    s = s + block_of(h, part(content, k * quarter, to), uint32_t(to), crc);
  }
  return with_end ? s + end_frame(h, crc) : s;
}

uint16_t crc_over(const bytes& content) { return crc_of(content); }

// With more than 15872 bytes waiting after a data byte is taken, one b_xoff
// goes out, carrying the offset of the first byte that will not arrive.
struct threshold_case {
  size_t waiting; // bytes in the ring when the data phase starts
  int xoffs;
};
void PrintTo(const threshold_case& c, std::ostream* os) { *os << c.waiting << " waiting"; }

class Threshold : public testing::TestWithParam<threshold_case> {};

TEST_P(Threshold, OneXoffAboveIt) {
  receiver_rig rig;
  rig.content = letters(GetParam().waiting - 46);
  rig.stream_after_ack = [&](uint32_t) { return four_blocks(rig.content, true); };
  EXPECT_EQ(rig.run(), int16_t(rig.content.size() / 1000));
  EXPECT_EQ(rig.count(b_xoff), GetParam().xoffs);
  if (GetParam().xoffs) {
    EXPECT_EQ(rig.offsets(b_xoff), std::vector<uint32_t>{uint32_t(GetParam().waiting)});
  }
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

INSTANTIATE_TEST_SUITE_P(Ring, Threshold, testing::Values(threshold_case{15873, 0}, threshold_case{15874, 1}));

// Where the ring runs dry while paused: the sender is released there, as
// it could never send what the receiver waits for.
TEST(Pause, EndsWhenTheRingDrainsBetweenFrames) {
  receiver_rig rig;
  rig.content = letters(15900);
  rig.stream_after_ack = [&](uint32_t) { return four_blocks(rig.content, false); };
  rig.on_frame = [&](const sent_frame& f) {
    if (f.type == b_xon) rig.feed(end_frame(h, crc_over(rig.content)));
    return false;
  };
  EXPECT_EQ(rig.run(), 15);
  EXPECT_EQ(rig.sequence, (types{start_byte, b_ack, b_xoff, b_xon, b_ack, b_ack}));
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

TEST(Pause, EndsWhenTheRingDrainsInsideAFrame) {
  receiver_rig rig;
  rig.content = letters(15900);
  const bytes whole = four_blocks(rig.content, false);
  rig.stream_after_ack = [&](uint32_t) { return part(whole, 0, whole.size() - 4); };
  rig.on_frame = [&](const sent_frame& f) {
    if (f.type == b_xon) rig.feed(part(whole, whole.size() - 4, whole.size()) + end_frame(h, crc_over(rig.content)));
    return false;
  };
  EXPECT_EQ(rig.run(), 15);
  EXPECT_EQ(rig.count(b_xon), 1);
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

// A paused sender takes a b_nak as a fault: b_xon goes first.
TEST(Pause, AResendWhilePausedReleasesTheSenderFirst) {
  receiver_rig rig;
  rig.content = letters(15900);
  rig.stream_after_ack = [&](uint32_t) {
    bytes s = four_blocks(rig.content, true);
    s[s.size() - 20] ^= 0x01; // in the last block
    return s;
  };
  EXPECT_EQ(rig.run(), 15);
  EXPECT_EQ(rig.sequence, (types{start_byte, b_ack, b_xoff, b_xon, b_nak, b_ack, b_ack}));
  EXPECT_EQ(rig.offsets(b_nak), std::vector<uint32_t>{3 * 3975});
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

TEST(Pause, SixUnansweredXonsEndTheReceive) {
  receiver_rig rig;
  rig.content = letters(15900);
  rig.stream_after_ack = [&](uint32_t) { return four_blocks(rig.content, false); };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.count(b_xon), 6);
  EXPECT_EQ(rig.message(), "Xoff/xon error");
  EXPECT_EQ(rig.field(field_errors), "6");
  EXPECT_EQ(rig.file("REPORT.BAD"), rig.content);
}

// Bytes that come while paused are dropped, each asking for a b_xoff; the
// block they belonged to fails and is sent again.
TEST(Pause, BytesArrivingWhilePausedAreLostAndTheBlockResent) {
  receiver_rig rig;
  rig.content = letters(20000);
  const bytes first = part(rig.content, 0, 15900);
  rig.stream_after_ack = [&](uint32_t) { return four_blocks(first, false) + part(rig.content, 15900, 16000); };
  int xoffs = 0;
  rig.on_frame = [&](const sent_frame& f) {
    // In flight: bytes after the pause's own b_xoff, and after the answer.
    if (f.type == b_xoff && ++xoffs == 1) rig.feed(part(rig.content, 16000, 16100));
    if (f.type == b_xoff && xoffs == 2) rig.feed(part(rig.content, 16100, 16150));
    // Released, the sender goes on after the bytes that were lost.
    if (f.type == b_xon) rig.feed(part(rig.content, 16150, 20000) + data_frame(h, 20000, crc_over(rig.content)));
    return false;
  };
  EXPECT_EQ(rig.run(), 20);
  // The pause's own and the answer to the first byte lost; none is left
  // over to stop the sender again once it is released.
  EXPECT_EQ(rig.count(b_xoff), 2);
  EXPECT_EQ(rig.offsets(b_nak), std::vector<uint32_t>{15900});
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

} // namespace
