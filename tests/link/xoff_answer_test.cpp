// A paused receiver answers the bytes still arriving with b_xoff, at most one
// per 4 ticks after the first, so that a pause does not draw a storm of them;
// read_byte gives the answers their chance while it waits.
#include <gtest/gtest.h>

#include "link/frames.h"
#include "platform/cpu.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"
#include "tests/support/fake_clock.h"
#include "tests/support/test_machine.h"

namespace {

size_t xoff_frames(const std::vector<uint8_t>& sent) {
  return sent.size() / (size_t(frame_length(b_xoff)) + 2);
}

// Feed one byte, let the handler drop it, then reach a safe point.
void one_byte_arrives(test_machine& m) {
  uint16_t before = xoff_requests.load();
  m.line(1).feed({0x41});
  while (xoff_requests.load() == before) cpu_idle();
  serve_xoff_requests();
}

// A receiver paused on COM1.
struct XoffAnswers : ::testing::Test {
  test_machine m;
  void SetUp() override {
    header_byte = 22;
    build_frames();
    select_port(0);
    prepare_line(0);
    start_line();
    xoff_sent = 1;
  }
};

} // namespace

TEST_F(XoffAnswers, FirstAtOnceThenOnePerFourTicks) {
  one_byte_arrives(m);
  EXPECT_EQ(xoff_frames(m.line(1).take_sent()), 1u) << "the first byte is answered at once";
  for (int i = 0; i < 3; ++i) one_byte_arrives(m); // within the same tick or so
  EXPECT_EQ(xoff_frames(m.line(1).take_sent()), 0u);
  EXPECT_GT(xoff_requests.load(), 0) << "the requests wait for the gap";

  m.clock.advance_ticks(4);
  serve_xoff_requests();
  EXPECT_EQ(xoff_frames(m.line(1).take_sent()), 1u) << "one answer for all that waited";
  EXPECT_EQ(xoff_requests.load(), 0);
}

TEST_F(XoffAnswers, ANewPauseIsAnsweredAtOnceAgain) {
  one_byte_arrives(m);
  xoff_sent = 0;
  serve_xoff_requests(); // the pause is over
  xoff_sent = 1;
  one_byte_arrives(m);
  EXPECT_EQ(xoff_frames(m.line(1).take_sent()), 2u);
}

// Once the frames are built, read_byte answers the requests before it takes
// a byte: the first answer of a pause goes out at once, for all the bytes
// dropped so far.
TEST_F(XoffAnswers, ReadByteAnswersBeforeItTakesAByte) {
  xoff_sent = 0;
  m.line(1).feed(bytes_of("ab"));
  while (rx_count.load() < 2) cpu_idle();
  xoff_sent = 1;
  m.line(1).feed(bytes_of("xyz"));
  while (xoff_requests.load() < 3) cpu_idle();
  ASSERT_EQ(read_byte(18), 0);
  EXPECT_EQ(last_byte, 'a');
  EXPECT_EQ(xoff_requests.load(), 0);
  const std::vector<uint8_t> sent = m.line(1).take_sent();
  ASSERT_EQ(sent.size(), size_t(frame_length(b_xoff)) + 2);
  EXPECT_EQ(sent[0], header_byte);
  EXPECT_EQ(sent[1], b_xoff);
}

TEST_F(XoffAnswers, ReadByteAnswersWhileItWaits) {
  const uint32_t then = tick_count();
  while (tick_count() == then) cpu_idle();
  m.line(1).feed_at(m.clock.now_ns() + 2 * tick_ns, {0x01});
  EXPECT_EQ(read_byte(5), -1);
  EXPECT_EQ(xoff_requests.load(), 0);
  EXPECT_EQ(xoff_frames(m.line(1).take_sent()), 1u);
  EXPECT_EQ(rx_head.load(), 0);
}
