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
std::atomic<size_t> keys_queued{0}; // keys.size(), for a look without the lock
bool keyboard_present = false;
constexpr uint16_t key_after_end = 13; // Enter
} // namespace

void keyboard_reset(bool present) {
  std::lock_guard<std::mutex> hold(queue_mutex);
  keys.clear();
  keys_queued = 0;
  keyboard_present = present;
  input_ended = !present;
  anything_waiting = !present;
}

void keyboard_push(uint16_t key) {
  {
    std::lock_guard<std::mutex> hold(queue_mutex);
    keys.push_back(key);
    keys_queued = keys.size();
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

bool escape_waiting() { return keys_queued.load() != 0 && keyboard_holds(key_escape); }

bool key_pending() {
  // A key comes in the host's time; with no keyboard the answer is always yes.
  if (keyboard_present) processor_catch_up();
  machine_poll_main();
  return anything_waiting.load();
}

uint16_t read_key() {
  while (!key_pending()) cpu_idle();
  // With no keyboard a sender asks for every byte it sends: at the end of
  // input with nothing queued the answer needs no lock (a key pushed now
  // stays queued for the next read).
  if (input_ended.load() && keys_queued.load() == 0) return key_after_end;
  std::lock_guard<std::mutex> hold(queue_mutex);
  if (keys.empty()) return key_after_end;
  uint16_t key = keys.front();
  keys.pop_front();
  keys_queued = keys.size();
  anything_waiting = !keys.empty() || input_ended;
  return key;
}
