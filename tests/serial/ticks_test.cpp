// The tick clock, whole-tick waits, the calibrated delay and the tones.
#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/port_trace.h"
#include "platform/ports.h"
#include "serial_test_helpers.h"
#include "tests/support/test_machine.h"

namespace {
constexpr int64_t ns_per_day = 24LL * 3600 * 1000000000;
}

TEST(TicksSince, CountsFromMidnightOnceTheCountHasGoneBack) {
  test_machine m;
  m.clock.set_day_start(ns_per_day - 10 * tick_ns);
  uint32_t start = tick_count();
  EXPECT_GT(start, 1570000u);
  m.clock.advance_ticks(25);
  const uint32_t now = tick_count();
  ASSERT_LT(now, 20u); // past midnight
  EXPECT_EQ(ticks_since(start), now);
  EXPECT_EQ(start, 0u);
  m.clock.advance_ticks(3);
  EXPECT_EQ(ticks_since(start), now + 3); // later calls agree
}

TEST(TicksSince, CountsTicksWithinADay) {
  test_machine m;
  uint32_t start = tick_count();
  const uint32_t first = start;
  m.clock.advance_ticks(7);
  EXPECT_EQ(ticks_since(start), 7u);
  EXPECT_EQ(start, first);
}

TEST(WaitTicks, EndsAtTheNPlusFirstTickEdge) {
  test_machine m;
  for (uint16_t n : {0, 1, 5}) {
    for (double into_tick : {0.0, 0.5, 0.99}) {
      go_to_tick_edge();
      m.clock.advance(int64_t(into_tick * double(tick_ns)));
      const uint32_t ticks_before = tick_count();
      const int64_t start = m.clock.now_ns();
      wait_ticks(n);
      EXPECT_EQ(tick_count(), ticks_before + n + 1u);
      EXPECT_NEAR(tick_periods(m.clock.now_ns() - start), n + 1.0 - into_tick, tick_slack);
    }
  }
}

TEST(Delay10ms, ReturnsAtOnceBeforeCalibration) {
  test_machine m;
  ASSERT_EQ(delay_factor, 0);
  const int64_t before = m.clock.now_ns();
  delay_10ms(100);
  EXPECT_EQ(m.clock.now_ns(), before);
}

TEST(CalibrateDelay, FactorIsPassesInFourTicksTimes455Over10000) {
  const struct {
    uint16_t count, factor;
  } rows[] = {{220, 10}, {219, 9}, {0, 0}, {21, 0}, {22, 1}, {10986, 499}, {32767, 1490}};
  for (const auto& r : rows) EXPECT_EQ(delay_factor_from_count(r.count), r.factor) << r.count;
}

TEST(CalibrateDelay, MakesDelay10msLastNTimes10ms) {
  test_machine m;
  calibrate_delay();
  EXPECT_GT(delay_factor, 450);
  EXPECT_LT(delay_factor, 550);
  for (uint16_t n : {1, 5, 50, 100}) {
    const int64_t start = m.clock.now_ns();
    delay_10ms(n);
    const double ms = double(m.clock.now_ns() - start) / 1e6;
    EXPECT_NEAR(ms, n * 10.0, n * 10.0 * 0.01) << n;
  }
}

// On the host's clock the loop's passes are counted in the processor's time,
// so the factor does not fall when the host is busy, and the delay runs ahead
// of the host until the next device access sleeps it off.
TEST(CalibrateDelay, OnTheHostClockCountsTheProcessorsSteps) {
  machine_boot(machine_config{});
  calibrate_delay();
  // 10986 passes of 20 us in four ticks, less what the wake-up at the first
  // edge was late: a few ms on a quiet host, up to a hundred on a loaded one
  // (a sanitized build beside busy loops).  Counted on the host's clock with
  // short sleeps, the factor fell to a tenth of this under load.
  EXPECT_LE(delay_factor, 500);
  EXPECT_GE(delay_factor, 150);
  // delay_10ms(20) runs 20 x delay_factor passes of 20 us of processor time.
  const int64_t delay_ns = 20LL * delay_factor * 20'000;
  const uint32_t ticks = tick_count();
  const int64_t start = real_host_clock().now_ns();
  delay_10ms(20);
  EXPECT_GE(int64_t(tick_count() - ticks), delay_ns / tick_ns - 1)
      << "the count is read at the processor's present";
  port_in(0x61);
  EXPECT_GE(real_host_clock().now_ns() - start, delay_ns - 10'000'000);
  machine_shutdown();
}

TEST(PlayTone, ProgramsChannel2AndSwitchesTheSpeakerOffAgain) {
  test_machine m;
  port_out(0x61, 0x33); // speaker on, other bits set: kept as they are
  port_trace_begin();
  play_tone(880, 0);
  const std::vector<port_access> trace = port_trace_take();
  ASSERT_EQ(trace.size(), 6u);
  const port_access expected[] = {{true, 0x43, 0xB6}, {true, 0x42, 0x4C}, {true, 0x42, 0x05},
                                  {false, 0x61, 0x33}, {true, 0x61, 0x33}, {true, 0x61, 0x30}};
  for (size_t i = 0; i < trace.size(); ++i) {
    EXPECT_EQ(trace[i].out, expected[i].out) << i;
    EXPECT_EQ(trace[i].port, expected[i].port) << i;
    EXPECT_EQ(trace[i].value, expected[i].value) << i;
  }
  EXPECT_EQ(port_in(0x61) & 0x03, 0);
}

TEST(PlayTone, DivisorsOfTheAlarmFrequencies) {
  test_machine m;
  const struct {
    int16_t frequency;
    uint16_t divisor;
  } rows[] = {{880, 1356}, {440, 2712}, {300, 3977}, {3000, 397}};
  for (const auto& r : rows) {
    port_trace_begin();
    play_tone(r.frequency, 0);
    const std::vector<port_access> trace = port_trace_take();
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ(trace[1].value | trace[2].value << 8, r.divisor) << r.frequency;
  }
}

TEST(PlayTone, SoundsForItsLength) {
  test_machine m;
  calibrate_delay();
  const int64_t start = m.clock.now_ns();
  play_tone(440, 5);
  EXPECT_NEAR(double(m.clock.now_ns() - start) / 1e6, 50.0, 0.5);
}
