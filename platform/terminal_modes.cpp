#include "platform/terminal_modes.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Plain data, so that a signal handler may read it: written by
// take_terminal before `taken` is set, never changed while it is.
struct saved_terminal {
  int input_fd = -1;
  int output_fd = -1;
  bool input_saved = false;
  bool full_screen = true;
  termios input{};
  termios output{};
};
saved_terminal saved;
std::atomic<bool> taken{false};
std::atomic<bool> exit_hook_installed{false};

constexpr char enter_sequence[] = "\x1b[?1049h\x1b[0m\x1b[2J\x1b[H";
// Reset the colours, show the cursor, leave the alternate screen: xterm's
// mode 1049 then shows what was there before and puts its cursor back.
constexpr char leave_sequence[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

// Writes everything unless the terminal fails; waits (boundedly) when the
// descriptor is non-blocking and full.  Async-signal-safe.
bool write_all(int fd, const char* data, size_t length) {
  int stalls = 0;
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written > 0) {
      data += written;
      length -= static_cast<size_t>(written);
      stalls = 0;
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalls++ < 20) {
      pollfd ready{fd, POLLOUT, 0};
      ::poll(&ready, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

void set_attributes(int fd, const termios& settings) {
  while (::tcsetattr(fd, TCSADRAIN, &settings) != 0 && errno == EINTR) {
  }
}

termios raw_keyboard(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | BRKINT |
                                             ISTRIP | INPCK | PARMRK);
  // Output processing stays as it was: a message written to the same
  // terminal meanwhile still starts its lines at the left margin.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  return settings;
}

void restore_settings() {
  set_attributes(saved.output_fd, saved.output);
  if (saved.input_saved) set_attributes(saved.input_fd, saved.input);
}

void give_back_at_exit() { give_back_terminal(); }

} // namespace

bool take_terminal(int input_fd, int output_fd, bool full_screen) {
  if (taken.load() || output_fd < 0 || !::isatty(output_fd)) return false;
  saved = saved_terminal{};
  saved.output_fd = output_fd;
  saved.full_screen = full_screen;
  if (::tcgetattr(output_fd, &saved.output) != 0) return false;
  if (input_fd >= 0 && ::isatty(input_fd) && ::tcgetattr(input_fd, &saved.input) == 0) {
    saved.input_fd = input_fd;
    saved.input_saved = true;
  }
  if (!exit_hook_installed.exchange(true)) std::atexit(give_back_at_exit);
  taken.store(true);
  if (saved.input_saved) {
    const termios raw = raw_keyboard(saved.input);
    set_attributes(input_fd, raw);
  }
  if (full_screen) write_all(output_fd, enter_sequence, sizeof enter_sequence - 1);
  return true;
}

bool write_terminal(std::string_view text) {
  if (!taken.load()) return false;
  return write_all(saved.output_fd, text.data(), text.size());
}

void give_back_terminal() {
  if (!taken.exchange(false)) return;
  if (saved.full_screen) {
    write_all(saved.output_fd, leave_sequence, sizeof leave_sequence - 1);
  } else {
    write_all(saved.output_fd, "\r\n", 2); // the next line starts below the progress line
  }
  restore_settings();
}
