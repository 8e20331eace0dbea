// The user's terminal behind the virtual PC: it shows video memory and the
// hardware cursor, sounds the speaker as its bell, and is the keyboard.  The
// virtual PC drives it from its one thread: it reads keys and redraws when
// it looks at the host (at most every 40 ms), and waits on its input when it
// idles.
#pragma once
#include <cstdint>
#include <memory>

class host_terminal {
 public:
  virtual ~host_terminal() = default;
  // Take over the terminal: raw keyboard, alternate screen.
  virtual void start() = 0;
  // Draw what changed now, and a bell that waits.
  virtual void refresh() = 0;
  // Ring at the next refresh.
  virtual void bell() = 0;
  // The last picture, then the terminal given back exactly as it was found.
  // Idempotent; safe to call from the clean-up of a fatal error.
  virtual void stop() = 0;
  // The descriptor drawn on; it stays open after stop, for a last line.
  virtual int output_fd() const { return -1; }

  // The descriptor that polls readable when keys come (-1: none to wait on).
  virtual int input_fd() const { return -1; }
  // Read what the keyboard holds and push its keys (input_fd was readable).
  virtual void read_input() {}
  // At each look at the host: keys that are due (an ESC alone once it
  // cannot begin a sequence any more), and a redraw when one is due.
  virtual void keep_up() {}
  // When keep_up has something to do next (monotonic ns, -1 nothing).
  virtual int64_t next_wake_ns() { return -1; }
};

// The terminal to use: drawn on output_fd, keys read from input_fd (either
// may be -1).  Returns null when there is no terminal to draw on.
// one_line: instead of the form, one line of progress figures rewritten in
// place, and the display otherwise left alone.
std::unique_ptr<host_terminal> open_host_terminal(int input_fd, int output_fd, bool one_line = false);
// The user's terminal as the wiring of COMn, the port the run uses, allows
// (see terminal_choice.cpp).
std::unique_ptr<host_terminal> open_user_terminal(int com_number);

// What a terminal needs from the virtual PC.
void video_snapshot(uint8_t cells[4000]);
// Counts every change of video memory or of the progress figures, so that
// an unchanged screen is not drawn again.
uint64_t video_generation();
struct cursor_state {
  uint8_t row, column;
  bool visible;
};
cursor_state video_cursor();
// A keystroke (ESC 27, Ctrl-C 3, ...) or the end of the keyboard's input.
void keyboard_push(uint16_t key);
void keyboard_end_of_input();
