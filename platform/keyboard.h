// The keyboard: one keystroke at a time, without echo.  ESC is 27.
// A keyboard that is gone (end of input, no terminal) reads as a key that
// is always waiting, so nothing waits for a key forever.
#pragma once
#include <cstdint>

#include "platform/boundary.h"

constexpr uint16_t key_escape = 27;
constexpr uint16_t key_after_end = 13; // Enter: what a keyboard that is gone gives

// What the keyboard calls look at first, kept where they inline: a sender
// and a receiver ask for a key with every byte (keyboard.cpp keeps it).
struct keyboard_state {
  bool present = false;      // a keyboard is there (not: input ended, no terminal)
  bool ended = true;         // no more keys come
  bool keys_waiting = false; // the buffer holds keys
};
extern keyboard_state keyboard_now;

inline bool key_pending() {
  // A key comes in the host's time; with no keyboard the answer is always yes.
  if (keyboard_now.present) processor_catch_up();
  machine_poll_main();
  return keyboard_now.keys_waiting || keyboard_now.ended;
}

uint16_t read_waiting_key();
// Waits (idling) for a key when none is pending.
inline uint16_t read_key() {
  // With no keyboard a sender asks for a key with every byte it sends.
  if (keyboard_now.ended && !keyboard_now.keys_waiting) return key_after_end;
  return read_waiting_key();
}

// An ESC among the keys typed and not yet read; nothing is taken.  A wait
// for the line ends at once for it.
bool escape_among_keys();
inline bool escape_waiting() { return keyboard_now.keys_waiting && escape_among_keys(); }
