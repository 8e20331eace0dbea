// The keyboard buffer.  The terminal pushes keystrokes; Ctrl-C also raises
// the Ctrl-C vector (23h) at the program's next keyboard or idle call, as
// DOS checks for it.
#include "platform/keyboard.h"

#include <atomic>
#include <deque>
#include <mutex>

#include "platform/cpu.h"
#include "platform/host_terminal.h"
#include "platform/machine_internal.h"

namespace {
std::mutex queue_mutex;
std::deque<uint16_t> keys;
std::atomic<bool> input_ended{false};
std::atomic<bool> anything_waiting{false};
bool keyboard_present = false;
constexpr uint16_t key_after_end = 13; // Enter
} // namespace

void keyboard_reset(bool present) {
  std::lock_guard<std::mutex> hold(queue_mutex);
  keys.clear();
  keyboard_present = present;
  input_ended = !present;
  anything_waiting = !present;
}

void keyboard_push(uint16_t key) {
  {
    std::lock_guard<std::mutex> hold(queue_mutex);
    keys.push_back(key);
    anything_waiting = true;
  }
  if (key == 3) machine_raise_ctrl_c();
  machine_event();
}

void keyboard_end_of_input() {
  {
    // Under the lock: read_key recomputes anything_waiting under it.
    std::lock_guard<std::mutex> hold(queue_mutex);
    input_ended = true;
    anything_waiting = true;
  }
  machine_event();
}

bool keyboard_holds(uint16_t key) {
  std::lock_guard<std::mutex> hold(queue_mutex);
  for (uint16_t waiting : keys)
    if (waiting == key) return true;
  return false;
}

bool key_pending() {
  // A key comes in the host's time; with no keyboard the answer is always yes.
  if (keyboard_present) processor_catch_up();
  machine_poll_main();
  return anything_waiting.load();
}

uint16_t read_key() {
  while (!key_pending()) cpu_idle();
  std::lock_guard<std::mutex> hold(queue_mutex);
  if (keys.empty()) return key_after_end;
  uint16_t key = keys.front();
  keys.pop_front();
  anything_waiting = !keys.empty() || input_ended;
  return key;
}
