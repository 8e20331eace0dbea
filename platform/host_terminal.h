// The user's terminal behind the virtual PC: it shows video memory and the
// hardware cursor, sounds the speaker as its bell, and is the keyboard.
#pragma once
#include <cstdint>
#include <memory>

class host_terminal {
 public:
  virtual ~host_terminal() = default;
  // Take over the terminal: raw keyboard, alternate screen, drawing thread.
  virtual void start() = 0;
  // Draw what changed now (the drawing thread also does this at a steady rate).
  virtual void refresh() = 0;
  virtual void bell() = 0;
  // Give the terminal back exactly as it was found.  Idempotent; safe to call
  // from the clean-up of a fatal error.
  virtual void stop() = 0;
  // The descriptor drawn on; it stays open after stop, for a last line.
  virtual int output_fd() const { return -1; }
};

// The terminal to use: drawn on output_fd, keys read from input_fd (either
// may be -1).  Returns null when there is no terminal to draw on.
// one_line: instead of the form, one line of progress figures rewritten in
// place, and the display otherwise left alone.
std::unique_ptr<host_terminal> open_host_terminal(int input_fd, int output_fd, bool one_line = false);
// The user's terminal as the wiring allows (see terminal_choice.cpp).
std::unique_ptr<host_terminal> open_user_terminal();

// What a terminal needs from the virtual PC.
void video_snapshot(uint8_t cells[4000]);
struct cursor_state {
  uint8_t row, column;
  bool visible;
};
cursor_state video_cursor();
// A keystroke (ESC 27, Ctrl-C 3, ...) or the end of the keyboard's input.
void keyboard_push(uint16_t key);
void keyboard_end_of_input();
