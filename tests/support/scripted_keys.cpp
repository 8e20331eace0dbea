/*
 * Moves each key whose moment has come from the schedule into the keyboard, earliest first.
 */
#include "tests/support/scripted_keys.h"

void scripted_keys::keep_up() {
  while (!due_.empty() && due_.begin()->first <= clock_.now_ns()) {
    const uint16_t key = due_.begin()->second;
    due_.erase(due_.begin());
    keyboard_push(key);
  }
}
