// A receiver that cannot be trusted, or a line that garbles its answers:
// frames of the sender's own kinds arriving from the other side must not
// change what the sender announces or sends.
#include <gtest/gtest.h>

#include "tests/sender/sender_rig.h"

namespace {

// A b_init as a peer would put it on the line, check included.
bytes init_frame(uint8_t header, const char* name, uint32_t size, uint8_t new_header) {
  bytes raw(26, 0);
  raw[0] = header;
  raw[1] = uint8_t(b_init);
  for (int i = 0; name[i] && i < 13; ++i) raw[2 + i] = uint8_t(name[i]);
  write_le32(raw.data() + 16, 1234);
  raw[20] = new_header;
  write_le32(raw.data() + 22, size);
  uint16_t check = 0;
  for (uint8_t b : raw) check = frame_crc(check, b);
  raw.push_back(uint8_t(check >> 8));
  raw.push_back(uint8_t(check));
  return raw;
}

} // namespace

// The b_init that answers a b_init (or an answer whose type byte a bit
// error turned into 2) lands in the frame buffer from which the sender
// sends its own: the next attempt must still announce this file.
TEST(HostileReceiver, AnInitFromTheReceiverDoesNotChangeTheAnnouncement) {
  for (bool good_check : {true, false}) {
    SCOPED_TRACE(good_check ? "good check" : "bad check");
    sender_rig t(9600);
    const bytes content = letters(3000);
    t.on_frame = [&](const wire_frame& f) {
      if (f.type != b_init || t.count(b_init) > 1) return false;
      bytes evil = init_frame(first_header_byte, "EVIL", 10, can_byte);
      if (!good_check) evil.back() ^= 1;
      t.line().feed(evil);
      return true;
    };
    EXPECT_EQ(t.run(t.make_file("F.DAT", content)), 0) << t.message();
    ASSERT_GE(t.count(b_init), 2);
    EXPECT_EQ(t.frames[1].raw, t.frames[0].raw);
    EXPECT_EQ(t.file_held, content);
  }
}

// In the data stream the sender looks at every frame the receiver sends;
// one of a kind that a receiver never sends is passed over, and must not
// shorten the file the sender believes it sends.
TEST(HostileReceiver, AnInitDuringTheDataPhaseDoesNotShortenTheFile) {
  sender_rig t(9600);
  const bytes content = letters(3000);
  bool sent = false;
  t.on_data = [&](uint32_t index) {
    if (sent || index != 100) return;
    sent = true;
    t.line().feed(init_frame(t.header, "EVIL", 200, 0x41));
  };
  EXPECT_EQ(t.run(t.make_file("F.DAT", content)), 0) << t.message();
  EXPECT_EQ(t.file_held, content);
  EXPECT_TRUE(t.blocks_consistent());
}

// A receiver that stops reading but keeps the line open never frees the
// transmitter: after 270 ticks without a byte taken the line counts as
// lost, and the send fails with "Carrier lost".
TEST(HostileReceiver, ALineThatTakesNothingFor270TicksIsLost) {
  sender_rig t(9600);
  int64_t stopped_at = -1;
  t.on_data = [&](uint32_t) {
    if (t.data_bytes != 500) return;
    stopped_at = t.now_ns();
    t.line().stopped_reading = true;
  };
  EXPECT_EQ(t.run(t.make_file("HELD.DAT", letters(30000))), -1);
  EXPECT_EQ(t.message(), "Carrier lost");
  const int64_t held_ticks = (t.now_ns() - stopped_at) / tick_ns;
  EXPECT_GE(held_ticks, 270);
  EXPECT_LE(held_ticks, 275);
  EXPECT_LT(t.data_bytes, 600u);
}
