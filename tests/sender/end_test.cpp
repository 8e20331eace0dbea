// The end phase: b_end until b_ack, and the ways it fails.  Without an
// answer, or with an answer that does not hold the whole file, the sender
// cannot know the file arrived: that is a failure.
#include <gtest/gtest.h>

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
