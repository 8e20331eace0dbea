// The keyboard buffer between the terminal's reader thread and the main line.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/host_terminal.h"
#include "platform/keyboard.h"
#include "platform/machine_internal.h"
#include "tests/support/test_machine.h"

// The keyboard ends (a hang-up) just as the main line takes the last key:
// afterwards a key must still be waiting, or the end alarm would wait for
// one for ever.
TEST(KeyboardThreads, EndOfInputWhileTheLastKeyIsReadLeavesAKeyWaiting) {
  test_machine m;
  for (int round = 0; round < 20000; ++round) {
    keyboard_reset(true);
    m.press('a');
    std::atomic<bool> go{false};
    std::thread reader([&go] {
      while (!go) {
      }
      keyboard_end_of_input();
    });
    go = true;
    EXPECT_EQ(read_key(), 'a');
    reader.join();
    ASSERT_TRUE(key_pending()) << "round " << round;
  }
}
