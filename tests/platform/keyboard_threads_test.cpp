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
  std::atomic<bool> armed{false}, finished{false};
  std::thread reader([&] { // the terminal's reader, ending its input on cue
    while (!finished) {
      if (!armed) {
        std::this_thread::yield();
        continue;
      }
      keyboard_end_of_input();
      armed = false;
    }
  });
  for (int round = 0; round < 5000; ++round) {
    keyboard_reset(true);
    m.press('a');
    armed = true;
    EXPECT_EQ(read_key(), 'a');
    while (armed) std::this_thread::yield();
    if (!key_pending()) {
      ADD_FAILURE() << "no key waiting after round " << round;
      break;
    }
  }
  finished = true;
  reader.join();
}
