// ESC in the middle of each of the sender's waits ends it at once (within a
// tick of the machine's clock, the Ctrl-X burst included), not when the wait
// is over: the wait for 'S' on a silent line, for the b_ack, a pause, the
// wait while a b_nak's repeats go by, and the end phase.
#include <gtest/gtest.h>

#include "platform/keyboard.h"
#include "screen/status_form.h"
#include "tests/sender/sender_rig.h"

namespace {

size_t cans_after_last_frame(sender_rig& t) {
  const bytes sent = t.line().sent();
  const size_t after = t.frames.empty() ? 0 : t.frames.back().sent_end;
  size_t n = 0;
  for (size_t i = after; i < sent.size(); ++i) n += sent[i] == can_byte;
  return n;
}

} // namespace

TEST(SendEscape, EndsEachWaitAtOnceWithTheBurst) {
  enum when { for_start, for_ack, paused, repeats, at_end };
  const struct {
    when at;
    const char* name;
    size_t cans; // twice while announcing, as there on every ESC
  } cases[] = {{for_start, "waiting for S on a silent line", 6},
               {for_ack, "waiting for the b_ack", 12},
               {paused, "paused", 6},
               {repeats, "letting a b_nak's repeats go by", 6},
               {at_end, "waiting for the answer to b_end", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig t(2400);
    int64_t pressed = -1;
    if (c.at == for_start) {
      t.start_bytes = {};
      pressed = t.press_after(40, key_escape); // after the quiet second
    }
    t.on_frame = [&](const wire_frame& f) {
      if (f.type == b_init && c.at == for_ack) pressed = t.press_after(10, key_escape);
      if (f.type == b_end && c.at == at_end) pressed = t.press_after(10, key_escape);
      return (f.type == b_init && c.at == for_ack) || (f.type == b_end && c.at == at_end); // no answer
    };
    bool asked = false;
    t.on_data = [&](uint32_t index) {
      if (index != 100 || asked) return;
      asked = true;
      if (c.at == paused) {
        t.answer(b_xoff, t.offset_held);
        pressed = t.press_after(20, key_escape); // a pause waits 270 ticks
      }
      if (c.at == repeats) {
        t.answer(b_nak, 0);
        pressed = t.press_after(3, key_escape); // the wait is some 27 ticks here
      }
    };
    EXPECT_EQ(t.run(t.make_file("F.DAT", letters(3000))), -1);
    EXPECT_EQ(t.message(), "Escape: wait 10 secs receiver timeout");
    ASSERT_GE(pressed, 0);
    EXPECT_LT(t.now_ns() - pressed, 2 * tick_ns);
    EXPECT_EQ(cans_after_last_frame(t), c.cans);
  }
}
