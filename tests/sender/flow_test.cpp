// Pauses: b_xoff stops the stream between two data bytes, b_xon or 270
// silent ticks let the block go on where it stood; repeats of one pause are
// not new pauses; six pauses without b_xon end the transfer.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sender/sender_rig.h"

namespace {

constexpr uint32_t first_pause_at = 100; // data bytes

// Records the time of every data byte; the longest silence between two.
struct data_clock {
  std::vector<int64_t> times;
  int64_t longest_gap_ticks() const {
    int64_t gap = 0;
    for (size_t i = 1; i < times.size(); ++i) gap = std::max(gap, times[i] - times[i - 1]);
    return gap / tick_ns;
  }
};

} // namespace

TEST(SendPause, PausesCountUntilBXonAndTheSixthFails) {
  // One pause after another from data byte 100 on; each letter says how it
  // ends: 't' by the 270-tick wait, 'x' by a b_xon 20 ticks later.
  const struct {
    const char* pauses;
    int16_t result;
  } cases[] = {{"ttttt", 0}, {"tttttt", -1}, {"ttttxttttt", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pauses);
    sender_rig t(9600);
    const bytes content = letters(3000);
    const std::string script = c.pauses;
    size_t next = 0;
    int64_t last_pause_ns = 0;
    t.on_data = [&](uint32_t) {
      if (next == script.size() || t.data_bytes < first_pause_at) return;
      // The next pause once the sender has resumed from the last.
      if (next > 0 && t.now_ns() - last_pause_ns < 10 * tick_ns) return;
      last_pause_ns = t.now_ns();
      t.answer(b_xoff, t.offset_held);
      if (script[next] == 'x') t.answer_at(20, t.frame(b_xon, 0));
      ++next;
    };
    EXPECT_EQ(t.run(t.make_file("P.DAT", content)), c.result);
    EXPECT_EQ(next, script.size());
    if (c.result == 0) {
      // The stream went on from where it stood: nothing lost, nothing twice.
      EXPECT_EQ(t.file_held, content);
      EXPECT_TRUE(t.blocks_consistent());
      EXPECT_EQ(t.data_bytes, content.size());
    } else {
      EXPECT_EQ(t.message(), "Xoff time out");
    }
  }
}

TEST(SendPause, RepeatedXoffOfOnePauseRenewTheWaitWithoutCounting) {
  // A paused receiver answers every byte still reaching it with another
  // b_xoff; here seven repeats, 200 ticks apart, hold the sender for 1500
  // ticks until the b_xon.
  sender_rig t(9600);
  const bytes content = letters(3000);
  data_clock clock;
  t.on_data = [&](uint32_t) {
    clock.times.push_back(t.now_ns());
    if (t.data_bytes != first_pause_at) return;
    t.answer(b_xoff, t.offset_held);
    for (int repeat = 1; repeat <= 7; ++repeat) t.answer_at(200 * repeat, t.frame(b_xoff, t.offset_held));
    t.answer_at(1500, t.frame(b_xon, 0));
  };
  EXPECT_EQ(t.run(t.make_file("P.DAT", content)), 0);
  EXPECT_GE(clock.longest_gap_ticks(), 1499);
  EXPECT_EQ(t.file_held, content);
  EXPECT_TRUE(t.blocks_consistent());
}

TEST(SendPause, CanRunWhilePausedIsBlockAfterXoff) {
  sender_rig t(9600);
  t.on_data = [&](uint32_t) {
    if (t.data_bytes != first_pause_at) return;
    t.answer(b_xoff, t.offset_held);
    t.answer_at(10, bytes(6, can_byte));
  };
  EXPECT_EQ(t.run(t.make_file("P.DAT", letters(3000))), -1);
  EXPECT_EQ(t.message(), "Block ? after xoff");
}

// A receiver that repeats its b_xoff every 5 s and never sends b_xon: each
// repeat renews the wait, but a pause without b_xon ends after 6 x 270
// ticks in all.
TEST(SendPause, APauseWithoutBXonIsBoundedInAll) {
  sender_rig t(9600);
  int64_t paused_at = -1;
  t.on_data = [&](uint32_t) {
    if (t.data_bytes != first_pause_at) return;
    paused_at = t.now_ns();
    t.answer(b_xoff, t.offset_held);
    for (int repeat = 1; repeat <= 40; ++repeat) t.answer_at(90 * repeat, t.frame(b_xoff, t.offset_held));
  };
  EXPECT_EQ(t.run(t.make_file("P.DAT", letters(3000))), -1);
  EXPECT_EQ(t.message(), "Xoff time out");
  const int64_t paused_ticks = (t.now_ns() - paused_at) / tick_ns;
  EXPECT_GE(paused_ticks, 6 * 270 - 1);
  EXPECT_LE(paused_ticks, 6 * 270 + 2);
}
