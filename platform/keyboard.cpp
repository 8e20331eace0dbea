// The keyboard buffer.  The terminal pushes keystrokes; Ctrl-C also raises
// the Ctrl-C vector (23h) at the program's next keyboard or idle call, as
// DOS checks for it.
#include "platform/keyboard.h"

#include <deque>

#include "platform/cpu.h"
#include "platform/host_terminal.h"
#include "platform/machine_internal.h"

keyboard_state keyboard_now;

namespace {
std::deque<uint16_t> keys;
} // namespace

void keyboard_reset(bool present) {
  keys.clear();
  keyboard_now = {present, !present, false};
}

void keyboard_push(uint16_t key) {
  keys.push_back(key);
  keyboard_now.keys_waiting = true;
  if (key == 3) machine_raise_ctrl_c();
  machine_event();
}

void keyboard_end_of_input() {
  keyboard_now.ended = true;
  machine_event();
}

bool keyboard_holds(uint16_t key) {
  for (uint16_t waiting : keys)
    if (waiting == key) return true;
  return false;
}

bool escape_among_keys() { return keyboard_holds(key_escape); }

uint16_t read_waiting_key() {
  while (!key_pending()) cpu_idle();
  if (keys.empty()) return key_after_end;
  uint16_t key = keys.front();
  keys.pop_front();
  keyboard_now.keys_waiting = !keys.empty();
  return key;
}
