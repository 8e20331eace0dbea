// Which terminal the virtual PC draws on and takes keys from.  Normally the
// program's own standard output and input.  With a port wired to standard
// input and output, those carry the line: the form then goes to standard
// error when that is a terminal (terminal programs keep theirs there), else
// to the controlling terminal, else nowhere; keys come from the controlling
// terminal.  A terminal that is the line itself is neither drawn on nor
// read: the form would corrupt the line and the keyboard would take its bytes.
#include <fcntl.h>
#include <unistd.h>

#include "platform/host_line.h"
#include "platform/host_terminal.h"

std::unique_ptr<host_terminal> open_user_terminal() {
  if (!stdio_is_wired()) {
    if (!isatty(STDOUT_FILENO)) return nullptr;
    return open_host_terminal(isatty(STDIN_FILENO) ? STDIN_FILENO : -1, STDOUT_FILENO);
  }
  const int controlling =
      controlling_terminal_carries_the_line() ? -1 : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool on_stderr = isatty(STDERR_FILENO) && !carries_the_line(STDERR_FILENO);
  const int output = on_stderr ? STDERR_FILENO : controlling;
  if (output < 0) return nullptr;
  return open_host_terminal(controlling, output);
}
