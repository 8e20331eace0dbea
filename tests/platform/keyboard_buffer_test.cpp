// The keyboard buffer between the terminal and the program.
#include <gtest/gtest.h>

#include "platform/host_terminal.h"
#include "platform/keyboard.h"
#include "platform/machine_internal.h"
#include "tests/support/test_machine.h"

// The keyboard ends (a hang-up) while its last key is still queued: once the
// program has taken that key, a key must still be waiting, or the end alarm
// would wait for one for ever.
TEST(KeyboardBuffer, EndOfInputWhileTheLastKeyIsReadLeavesAKeyWaiting) {
  test_machine m;
  m.press('a');
  keyboard_end_of_input();
  EXPECT_EQ(read_key(), 'a');
  EXPECT_TRUE(key_pending());
  EXPECT_EQ(read_key(), 13); // Enter, for good
  EXPECT_TRUE(key_pending());
}

// A key typed later wakes a program that waits for one at that moment.
TEST(KeyboardBuffer, AKeyTypedLaterEndsTheWaitAtItsMoment) {
  test_machine m;
  const int64_t typed = m.clock.now_ns() + 7 * tick_ns + 12345;
  m.press_at(typed, 'k');
  EXPECT_EQ(read_key(), 'k');
  EXPECT_EQ(m.clock.now_ns(), typed);
}
