// read_byte: bytes first, then the deadline, then the carrier with its grace.
#include <gtest/gtest.h>

#include "serial_test_helpers.h"
#include "tests/support/test_machine.h"

TEST(ReadByte, ZeroBeforeAnyDeadlineFailsAtOnce) {
  test_machine m;
  open_line_on(0);
  const int64_t before = m.clock.now_ns();
  EXPECT_EQ(read_byte(0), -1);
  EXPECT_EQ(m.clock.now_ns(), before);
  // The deadline is tested before the carrier: no grace wait either.
  drop_carrier(m.line(1));
  // Read again because drop_carrier idles, which moves the clock on.
  const int64_t later = m.clock.now_ns();
  EXPECT_EQ(read_byte(0), -1);
  EXPECT_EQ(m.clock.now_ns(), later);
}

TEST(ReadByte, TakesBytesInArrivalOrderAndCountsThemDown) {
  test_machine m;
  open_line_on(0);
  feed_stored(m.line(1), bytes_of("abc"));
  EXPECT_EQ(rx_count.load(), 3);
  // A std::string leaves out the literal's closing zero, which would otherwise be expected as a
  // fourth byte.
  for (char expected : std::string("abc")) {
    ASSERT_EQ(read_byte(18), 0);
    EXPECT_EQ(last_byte, uint8_t(expected));
  }
  EXPECT_EQ(rx_count.load(), 0);
  // The tail moves on one place per byte read and is not reset when the ring runs empty.
  EXPECT_EQ(rx_tail.load(), 3);
}

TEST(ReadByte, PendingByteIsDeliveredAfterTheDeadlineAndWithoutCarrier) {
  test_machine m;
  open_line_on(0);
  ASSERT_EQ(read_byte(2), -1); // the deadline has run out
  feed_stored(m.line(1), {0x5A});
  drop_carrier(m.line(1));
  const int64_t before = m.clock.now_ns();
  // Passing 0 keeps the deadline that ran out above, and the carrier is gone too, so success here
  // shows that the ring is looked at before either.
  EXPECT_EQ(read_byte(0), 0);
  EXPECT_EQ(last_byte, 0x5A);
  EXPECT_EQ(m.clock.now_ns(), before);
}

// A deadline of n ticks set anywhere within a tick runs out after n - 1 to
// n tick periods.
TEST(ReadByte, DeadlineOfNTicksLastsNMinusOneToNPeriods) {
  test_machine m;
  open_line_on(0);
  for (uint16_t n : {1, 2, 18, 54}) {
    // The deadline falls on a tick edge, so the start within the tick decides the length: 2 ticks
    // set at 0.5 run out after 1.5 periods, 1 tick set at 0.99 after about 0.01.
    for (double into_tick : {0.0, 0.01, 0.5, 0.99}) {
      go_to_tick_edge();
      m.clock.advance(int64_t(into_tick * double(tick_ns)));
      const int64_t start = m.clock.now_ns();
      ASSERT_EQ(read_byte(n), -1);
      const double took = tick_periods(m.clock.now_ns() - start);
      EXPECT_GE(took, n - 1.0 - tick_slack) << "n " << n << " at " << into_tick;
      EXPECT_LE(took, n + tick_slack) << "n " << n << " at " << into_tick;
    }
  }
}

TEST(ReadByte, ZeroKeepsTheRunningDeadline) {
  test_machine m;
  open_line_on(0);
  go_to_tick_edge();
  const int64_t start = m.clock.now_ns();
  m.line(1).feed_at(start + 3 * tick_ns, {1});
  ASSERT_EQ(read_byte(10), 0);
  // The first read returns at about tick 3 with its deadline still at tick 10. This one must wait
  // out the remaining 7; a restarted deadline of 10 would end near 13.
  EXPECT_EQ(read_byte(0), -1);
  EXPECT_NEAR(tick_periods(m.clock.now_ns() - start), 10.0, tick_slack);
}

TEST(ReadByte, LostCarrierFailsAfterOneToTwoTickPeriods) {
  test_machine m;
  open_line_on(0);
  drop_carrier(m.line(1));
  for (double into_tick : {0.0, 0.5, 0.99}) {
    go_to_tick_edge();
    m.clock.advance(int64_t(into_tick * double(tick_ns)));
    const int64_t start = m.clock.now_ns();
    // A deadline of 100 ticks lies far beyond the two periods allowed, so only the lost carrier
    // can end the read in time.
    ASSERT_EQ(read_byte(100), -1);
    const double took = tick_periods(m.clock.now_ns() - start);
    EXPECT_GE(took, 1.0 - tick_slack) << into_tick;
    EXPECT_LE(took, 2.0 + tick_slack) << into_tick;
  }
}
