// The receive ring beside the reads: waiting for a quiet line, flushing, the
// bytes dropped while the receiver has paused the sender, and the safe points
// where the layer above answers them.
#include <gtest/gtest.h>

#include <algorithm>
#include "serial_test_helpers.h"
#include "tests/support/test_machine.h"

TEST(WaitLineQuiet, SilentLineEndsAfterMoreThanQTicks) {
  test_machine m;
  open_line_on(0);
  go_to_tick_edge();
  const int64_t start = m.clock.now_ns();
  wait_line_quiet(18);
  EXPECT_NEAR(tick_periods(m.clock.now_ns() - start), 19.0, tick_slack);
}

TEST(WaitLineQuiet, ByteArrivingIsDroppedAndStartsTheCountAgain) {
  test_machine m;
  open_line_on(0);
  go_to_tick_edge();
  const int64_t start = m.clock.now_ns();
  m.line(1).feed_at(start + 10 * tick_ns + tick_ns / 2, {0x41});
  wait_line_quiet(18);
  // The byte came within tick 10; from there 19 more tick edges of silence.
  EXPECT_NEAR(tick_periods(m.clock.now_ns() - start), 29.0, tick_slack);
  EXPECT_EQ(rx_head.load(), 1);
  EXPECT_EQ(rx_tail.load(), rx_head.load());
  EXPECT_EQ(read_byte(0), -1); // nothing left to read
  EXPECT_EQ(rx_count.load(), 1); // the dropped byte is still counted
  flush_rx();
  EXPECT_EQ(rx_count.load(), 0);
}

TEST(WaitLineQuiet, LineThatNeverFallsSilentEndsTheWaitAfter810Ticks) {
  test_machine m;
  open_line_on(0);
  go_to_tick_edge();
  const int64_t start = m.clock.now_ns();
  // Never 18 silent ticks: a byte every 17.
  for (int64_t tick = 1; tick <= 1000; tick += 17) m.line(1).feed_at(start + tick * tick_ns, {0x55});
  wait_line_quiet(18);
  const double took = tick_periods(m.clock.now_ns() - start);
  EXPECT_GE(took, 810.0);
  EXPECT_LE(took, 810.0 + 17.0 + tick_slack);
  EXPECT_EQ(rx_tail.load(), rx_head.load());
}

TEST(FlushRx, EmptiesTheRingAndZeroesTheCount) {
  test_machine m;
  open_line_on(0);
  feed_stored(m.line(1), bytes_of("hello"));
  ASSERT_EQ(rx_count.load(), 5);
  flush_rx();
  EXPECT_EQ(rx_count.load(), 0);
  EXPECT_EQ(rx_tail.load(), 5);
  EXPECT_EQ(read_byte(0), -1);
}

namespace {

// The layer above answers the dropped bytes at read_byte's safe points.
int safe_points = 0;
void count_safe_point() { ++safe_points; }

} // namespace

TEST(XoffSent, EachDroppedByteIsCountedAndNothingIsSent) {
  test_machine m;
  open_line_on(0);
  feed_stored(m.line(1), bytes_of("ab")); // stored before the pause
  xoff_sent = 1;
  m.line(1).feed(bytes_of("xyz"));
  while (xoff_requests.load() < 3) cpu_idle();
  EXPECT_EQ(rx_head.load(), 2);
  EXPECT_EQ(rx_count.load(), 2);
  EXPECT_TRUE(m.line(1).sent().empty()); // the handler itself sends nothing
  ASSERT_EQ(read_byte(18), 0);
  EXPECT_EQ(last_byte, 'a');
  EXPECT_TRUE(m.line(1).sent().empty()) << "without a hook the requests wait";
  EXPECT_EQ(xoff_requests.load(), 3);
}

TEST(ReadWaitHook, RunsBeforeAByteIsTakenAndWhileTheReadWaits) {
  test_machine m;
  open_line_on(0);
  read_wait_hook = count_safe_point;
  feed_stored(m.line(1), bytes_of("a"));
  safe_points = 0; // whatever ran before in this process
  ASSERT_EQ(read_byte(18), 0);
  EXPECT_EQ(safe_points, 1) << "once on entry, none while a byte is there";

  safe_points = 0;
  EXPECT_EQ(read_byte(3), -1);
  EXPECT_GT(safe_points, 1) << "on entry and at each idle of the wait";
  read_wait_hook = nullptr;
}

// A ring of 16384 holds 16383 unread bytes: a byte that finds it full is
// dropped and counted, never stored over an unread one, and the count stays
// the number of bytes that can be read.
TEST(RingFull, ABytePastTheLastPlaceIsDroppedAndCounted) {
  test_machine m;
  open_line_on(0);
  std::vector<uint8_t> stream(rx_ring_size + 2);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = uint8_t(i * 7);
  feed_stored(m.line(1), std::vector<uint8_t>(stream.begin(), stream.begin() + rx_ring_size - 1));
  m.line(1).feed(std::vector<uint8_t>(stream.begin() + rx_ring_size - 1, stream.end()));
  while (rx_overruns.load() < 3) cpu_idle();
  EXPECT_EQ(rx_count.load(), int16_t(rx_ring_size - 1));
  for (size_t i = 0; i + 1 < rx_ring_size; ++i) {
    ASSERT_FALSE(overrun_reached()) << "byte " << i << " came before the loss";
    ASSERT_EQ(read_byte(1), 0);
    ASSERT_EQ(last_byte, stream[i]) << "byte " << i;
  }
  EXPECT_TRUE(overrun_reached());
  EXPECT_EQ(rx_count.load(), 0);
  EXPECT_EQ(read_byte(0), -1);
  flush_rx(); // what was lost is forgotten with what a flush drops
  EXPECT_EQ(rx_overruns.load(), 0);
}

// A line with no speed (a socket with no /baud, or a pty whose label the
// program set aside with a divisor of 0) has no rate that would give the
// ring's b_xoff time to act: the devices go no further ahead of the program
// than its ring holds, and the host keeps the rest.
TEST(UnpacedLine, ARingReadLateNeverOverflows) {
  const struct {
    uint32_t wired_bps;
    bool no_speed; // "/baud=0": a divisor of 0 set by the program
  } rows[] = {{0, false}, {38400, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.wired_bps);
    test_machine m(true);
    m.wired_bps = r.wired_bps;
    select_port(0);
    prepare_line(r.no_speed ? -1 : 0);
    if (r.no_speed) set_no_speed();
    start_line();
    std::vector<uint8_t> sent(40000);
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 7 + i / 251);
    m.line(1).feed(sent);
    // The program is busy elsewhere for a while: the devices deliver what
    // they may, then stop.
    for (int i = 0; i < 20; ++i) cpu_idle();
    int16_t most_pending = 0;
    std::vector<uint8_t> got;
    while (got.size() < sent.size() && read_byte(18) == 0) {
      most_pending = std::max(most_pending, rx_count.load());
      got.push_back(last_byte);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(rx_overruns.load(), 0);
    EXPECT_LE(most_pending, 15872); // never so full that it had to pause the sender
  }
}

// A divisor of 0 that the program sets ("/baud=0") on a line the UART paces
// at the speed it found there (a pty's label): nothing paces what it sends.
TEST(UnpacedLine, ADivisorOfZeroSetByTheProgramLeavesAPtysLabelUnpaced) {
  const struct {
    bool no_speed;
    bool at_once; // 4000 bytes cost under a tick, not the 1 s of 38400 bps
  } rows[] = {{false, false}, {true, true}};
  for (const auto& r : rows) {
    test_machine m(true);
    m.wired_bps = 38400;
    select_port(0);
    prepare_line(-1);
    if (r.no_speed) set_no_speed();
    start_line();
    const int64_t start = m.clock.now_ns();
    for (int i = 0; i < 4000; ++i) write_byte(uint8_t(i));
    const int64_t took = m.clock.now_ns() - start;
    EXPECT_EQ(took < tick_ns, r.at_once) << r.no_speed << ": " << took << " ns";
    EXPECT_EQ(m.line(1).sent().size(), 4000u);
  }
}
