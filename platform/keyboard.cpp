// The keyboard buffer.  The terminal pushes keystrokes; Ctrl-C also raises
// the Ctrl-C vector (23h) at the program's next keyboard or idle call, as
// DOS checks for it.
#include "platform/keyboard.h"

#include <deque>

#include "platform/cpu.h"
#include "platform/host_terminal.h"
#include "platform/machine_internal.h"

namespace {
std::deque<uint16_t> keys;
bool input_ended = false;
bool keyboard_present = false;
constexpr uint16_t key_after_end = 13; // Enter
} // namespace

void keyboard_reset(bool present) {
  keys.clear();
  keyboard_present = present;
  input_ended = !present;
}

void keyboard_push(uint16_t key) {
  keys.push_back(key);
  if (key == 3) machine_raise_ctrl_c();
  machine_event();
}

void keyboard_end_of_input() {
  input_ended = true;
  machine_event();
}

bool keyboard_holds(uint16_t key) {
  for (uint16_t waiting : keys)
    if (waiting == key) return true;
  return false;
}

bool escape_waiting() { return !keys.empty() && keyboard_holds(key_escape); }

bool key_pending() {
  // A key comes in the host's time; with no keyboard the answer is always yes.
  if (keyboard_present) processor_catch_up();
  machine_poll_main();
  return !keys.empty() || input_ended;
}

uint16_t read_key() {
  // With no keyboard a sender asks for a key with every byte it sends.
  if (input_ended && keys.empty()) return key_after_end;
  while (!key_pending()) cpu_idle();
  if (keys.empty()) return key_after_end;
  uint16_t key = keys.front();
  keys.pop_front();
  return key;
}
