// Pauses: b_xoff stops the stream between two data bytes, b_xon or 270
// silent ticks let the block go on where it stood; repeats of one pause are
// not new pauses; six pauses without b_xon end the transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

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

TEST(SendPause, PausesCountUntilDataFlowsAfterBXonAndTheSixthFails) {
  // One pause after another from data byte 100 on; each letter says how it
  // ends: 't' by the 270-tick wait, 'x' by a b_xon 20 ticks later and the
  // next pause after 600 more data bytes, 'y' by a b_xon and the next pause
  // at once (a receiver that lets nothing through: still one stall).
  const struct {
    const char* pauses;
    int16_t result;
  } cases[] = {{"ttttt", 0}, {"tttttt", -1}, {"ttttxttttt", 0}, {"ttttyt", -1}, {"xxxxxxxx", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pauses);
    sender_rig t(9600);
    const bytes content = letters(6000);
    const std::string script = c.pauses;
    size_t next = 0;
    int64_t last_pause_ns = 0;
    uint32_t resume_after = first_pause_at;
    t.on_data = [&](uint32_t) {
      if (next == script.size() || t.data_bytes < resume_after) return;
      // The next pause once the sender has resumed from the last.
      if (next > 0 && t.now_ns() - last_pause_ns < 10 * tick_ns) return;
      last_pause_ns = t.now_ns();
      t.answer(b_xoff, t.offset_held);
      if (script[next] != 't') t.answer_at(20, t.frame(b_xon, 0));
      resume_after = t.data_bytes + (script[next] == 'x' ? 600 : 1);
      ++next;
    };
    EXPECT_EQ(t.run(t.make_file("P.DAT", content)), c.result);
    EXPECT_EQ(next, script.size());
    if (c.result == 0) {
      // Nothing lost, nothing twice: after each pause the block is closed
      // where the stream stood, and the next one goes on from there.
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

// What comes while paused, by its effect.
TEST(SendPause, WhatEndsAPause) {
  const bytes content = letters(3000);
  const struct {
    const char* what;
    std::function<bytes(sender_rig&)> answer;
    int16_t result;
    const char* message;
  } cases[] = {
      // The receiver has given up.
      {"Ctrl-X run", [](sender_rig&) { return bytes(6, can_byte); }, -1, "End with Ctrl-X"},
      // Mostly a repeat cut short by the sender's own flush: the wait goes
      // on until the b_xon.
      {"damaged frame",
       [](sender_rig& t) {
         bytes d = t.frame(b_xoff, 100);
         d.back() ^= 1;
         const bytes xon = t.frame(b_xon, 0);
         d.insert(d.end(), xon.begin(), xon.end());
         return d;
       },
       0, "On line ..."},
      // A receiver of ours whose b_xon was lost: it hears the b_return now.
      {"b_nak", [](sender_rig& t) { return t.frame(b_nak, 0); }, 0, "On line ..."},
      {"b_ack", [](sender_rig& t) { return t.frame(b_ack, 0); }, -1, "Block ? after xoff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sender_rig t(9600);
    t.on_data = [&](uint32_t) {
      if (t.data_bytes != first_pause_at) return;
      t.answer(b_xoff, t.offset_held);
      t.answer_at(10, c.answer(t));
    };
    EXPECT_EQ(t.run(t.make_file("P.DAT", content)), c.result);
    EXPECT_EQ(t.message(), c.message);
    if (c.result == 0) {
      EXPECT_EQ(t.file_held, content);
      EXPECT_TRUE(t.blocks_consistent());
    }
  }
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

// A pause that ends closes its block at once, and the receiver, which has
// mostly lost bytes while paused, has two ticks to ask for them before the
// stream goes on; a b_data that a still-paused receiver dropped (it answers
// with another b_xoff) closes the block again after the next b_xon.
TEST(SendPause, AfterAPauseTheReceiverHasTimeToAskBeforeTheStreamGoesOn) {
  for (const bool paused_again : {false, true}) {
    SCOPED_TRACE(paused_again ? "the closing b_data met the pause still on" : "one pause");
    sender_rig t(9600);
    const bytes content = letters(6000);
    bool paused = false;
    int64_t closed_ns = -1, next_data_ns = -1;
    int closing_b_data = 0;
    t.on_data = [&](uint32_t) {
      if (!paused && t.data_bytes == 1000) {
        paused = true;
        t.answer(b_xoff, t.offset_held);
        t.answer_at(10, t.frame(b_xon, 0));
      } else if (closed_ns >= 0 && next_data_ns < 0) {
        next_data_ns = t.now_ns();
      }
    };
    t.on_frame = [&](const wire_frame& f) {
      if (f.type == b_data && paused && next_data_ns < 0) {
        ++closing_b_data;
        if (paused_again && closing_b_data == 1) {
          t.answer(b_xoff, f.offset());
          t.answer_at(10, t.frame(b_xon, 0));
        } else {
          closed_ns = t.now_ns();
        }
      }
      return false;
    };
    EXPECT_EQ(t.run(t.make_file("PAUSE.DAT", content)), 0) << t.message();
    EXPECT_EQ(closing_b_data, paused_again ? 2 : 1);
    EXPECT_GE(next_data_ns - closed_ns, tick_ns);
    EXPECT_EQ(t.file_held, content);
  }
}
