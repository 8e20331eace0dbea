// The end phase: b_end until b_ack, and the ways it fails.  Without an
// answer, or with an answer that does not hold the whole file, the sender
// cannot know the file arrived: that is a failure.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial_line.h"
#include "tests/sender/sender_rig.h"

TEST(SendEnd, EndsWithoutTheWholeFileAcknowledgedFail) {
  const struct {
    const char* name;
    bool answer;           // answer b_end at all
    int32_t ack_less;      // the b_ack's ack_offset is the file size less this
    bytes instead;         // or this instead of a b_ack
    const char* message;
    int ends;
  } cases[] = {
      {"no answer", false, 0, {}, "WARNING: end Tx with no answer", 6},
      {"short file", true, 1, {}, "Error: receiver ended with 999 of 1000 bytes", 1},
      {"CAN run", true, 0, bytes(6, can_byte), "End with Ctrl-X", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig t(2400);
    t.on_frame = [&](const wire_frame& f) {
      if (f.type != b_end) return false;
      if (!c.instead.empty())
        t.line().feed(c.instead);
      else if (c.answer)
        t.answer(b_ack, t.offset_held - uint32_t(c.ack_less));
      return true;
    };
    EXPECT_EQ(t.run(t.make_file("END.DAT", letters(1000))), -1);
    EXPECT_EQ(t.message(), c.message);
    EXPECT_EQ(t.count(b_end), c.ends);
  }
}

// The receiver sends its last b_ack twice, a few ticks apart: a first one
// damaged on the line, or lost whole, is made good by the second, which a
// b_end sent at once would drop with the pending input.
TEST(SendEnd, ARepeatedLastBAckMakesGoodOneLostOnTheLine) {
  for (const bool lost_whole : {false, true}) {
    SCOPED_TRACE(lost_whole ? "lost whole" : "damaged");
    sender_rig t(2400);
    t.on_frame = [&](const wire_frame& f) {
      if (f.type != b_end) return false;
      bytes first = t.frame(b_ack, t.offset_held);
      first[3] ^= 0x10;
      if (!lost_whole) t.line().feed(first);
      t.answer_at(3, t.frame(b_ack, t.offset_held));
      return true;
    };
    EXPECT_EQ(t.run(t.make_file("END.DAT", letters(1000))), 0) << t.message();
    EXPECT_EQ(t.count(b_end), 1);
  }
}

// Our receiver repeats its last b_ack 3 ticks after the first.  The sender
// takes the repeat before it ends, so that nothing of the transfer is left
// on the line for a terminal program to show; without a repeat (the
// original receiver) it ends within 0.3 s all the same.
TEST(SendEnd, TakesTheRepeatedLastBAckBeforeItEnds) {
  constexpr int64_t bound_ns = 300'000'000;
  for (const uint32_t bps : {2400u, 115200u}) {
    for (const bool repeated : {true, false}) {
      SCOPED_TRACE(std::to_string(bps) + (repeated ? " bps, repeated" : " bps, one b_ack"));
      sender_rig t(bps);
      int64_t acked_at = 0;
      t.on_frame = [&](const wire_frame& f) {
        if (f.type != b_end) return false;
        acked_at = t.now_ns();
        t.answer(b_ack, t.offset_held);
        if (repeated) t.answer_at(3, t.frame(b_ack, t.offset_held));
        return true;
      };
      EXPECT_EQ(t.run(t.make_file("END.DAT", letters(1000))), 0) << t.message();
      EXPECT_LT(t.now_ns() - acked_at, bound_ns);
      EXPECT_EQ(t.line().next_input_ns(), -1) << "a byte still to come";
      EXPECT_EQ(rx_head.load(), rx_tail.load()) << "a byte left in the ring";
    }
  }
}
