// The keyboard of the user's terminal: the bytes of the terminal turned into
// keystrokes of the virtual PC, read when the virtual PC looks at the host.
#pragma once
#include <cstdint>

#include "platform/terminal_keys.h"

class terminal_keyboard {
 public:
  explicit terminal_keyboard(int input_fd) : fd_(input_fd) {}
  // The descriptor to wait on; -1 once the input has ended.
  int fd() const { return ended_ ? -1 : fd_; }
  // Read what the terminal holds (it polled readable) and push its keys;
  // a hang-up or a read error ends the keyboard (keyboard_end_of_input).
  void read();
  // A pending ESC whose wait is over becomes the ESC key.
  void decide(int64_t now_ms);
  // When decide has something to do (ms of the steady clock), -1 nothing.
  int64_t decision_ms() const;

 private:
  void end();
  int fd_;
  bool ended_ = false;
  key_decoder decoder_;
};

// Milliseconds of the steady clock, as the decoder counts them.
int64_t keyboard_now_ms();
