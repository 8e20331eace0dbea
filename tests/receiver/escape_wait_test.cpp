// ESC in the middle of each of the receiver's waits ends it at once (within
// a tick of the machine's clock, the burst included), not when the wait is
// over: the start handshake's wait for the b_init, the wait for the next
// byte of the stream, and the wait for the b_return of a b_nak.
#include <gtest/gtest.h>

#include "screen/status_form.h"
#include "tests/receiver/receiver_rig.h"

namespace {

constexpr uint8_t h = 0x9C;

} // namespace

TEST(ReceiveEscape, EndsEachWaitAtOnceWithTheBurst) {
  enum when { for_init, for_data, for_return };
  const struct {
    when at;
    const char* name;
    bool recovery; // a partial with data is kept
  } cases[] = {{for_init, "waiting for the b_init", false},
               {for_data, "waiting for the stream", true},
               {for_return, "waiting for the b_return", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    receiver_rig rig;
    int64_t pressed = -1;
    if (c.at == for_init) {
      rig.on_start = [&](int count) {
        if (count == 1) pressed = rig.press_after(10, 27); // each 'S' waits 54 ticks
      };
    }
    rig.stream_after_ack = [&](uint32_t) {
      uint16_t crc = 0;
      bytes first = block_of(h, part(rig.content, 0, 1024), 1024, crc);
      if (c.at == for_data) pressed = rig.press_after(20, 27); // the stream waits 270 ticks
      if (c.at != for_return) return first;
      bytes second = block_of(h, part(rig.content, 1024, 2048), 2048, crc);
      second[100] ^= 1; // a data byte hit on the line: the block's check fails
      return first + second;
    };
    rig.answer_nak = [&](uint32_t, int count) {
      if (count == 1) pressed = rig.press_after(10, 27); // each b_nak waits 54 ticks
      return bytes{};
    };
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.message(), "5 quick CTRL-X to abort tx");
    ASSERT_GE(pressed, 0);
    EXPECT_LT(rig.now_ns() - pressed, 2 * tick_ns);
    EXPECT_EQ(rig.cans, 12);
    EXPECT_EQ(rig.recovery_shown(), c.recovery);
  }
}
