// A peer that cannot be trusted: what it sends must not hold a wait for a
// frame past its deadline.
#include <gtest/gtest.h>

#include "tests/link/link_test_line.h"

namespace {

// CAN, then another byte, once a tick: each CAN begins a run check of its
// own 4 ticks, and each run fails on the byte after it.
void feed_can_trickle(link_test_line& t, int ticks) {
  for (int i = 1; i <= ticks; ++i) t.line.feed_at(t.ticks_from_now(i), {uint8_t(i % 2 ? 24 : 'x')});
}

} // namespace

// A run check may finish up to 4 ticks after the CAN that began it, and no
// further: a trickle of CANs must not move the caller's deadline on and on.
TEST(HostileLine, CanTrickleCannotHoldAWaitPastItsDeadline) {
  for (int16_t ticks : {4, 54, 270}) {
    link_test_line t;
    feed_can_trickle(t, 3 * ticks + 20);
    const int64_t called = t.m.clock.now_ns();
    EXPECT_EQ(receive_frame(ticks, 0), -1) << ticks;
    EXPECT_LE(t.m.clock.now_ns() - called, (ticks + 4 + 1) * tick_ns) << ticks;
  }
}
