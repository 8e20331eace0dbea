// Which terminal the virtual PC draws on and takes keys from.  Normally the
// program's own standard output and input.  When those carry the line (the
// port is wired to stdio, or to the device they are), the form goes to
// standard error when that is a terminal (terminal programs keep theirs
// there), else to the controlling terminal, else nowhere; keys come from the
// controlling terminal.  A terminal that is the line itself is neither drawn
// on nor read: the form would corrupt the line and the keyboard would take
// its bytes.  So a run started at the shell of a serial console or a login
// draws nothing at all, as a door does.  With no terminal at all,
// KESTREL_PROGRESS=line writes progress lines into standard error when that
// is a file or a pipe.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/host_line.h"
#include "platform/host_terminal.h"
#include "platform/progress_log.h"

namespace {

// The form needs 80 x 17 cells and a terminal that takes escape sequences;
// elsewhere, and when the user asks for it, progress shows as one line.
bool wants_one_line(int output_fd) {
  const char* asked = std::getenv("KESTREL_PROGRESS");
  if (asked && std::strcmp(asked, "line") == 0) return true;
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return true;
  winsize window{};
  if (::ioctl(output_fd, TIOCGWINSZ, &window) == 0 && window.ws_row != 0 && window.ws_col != 0)
    return window.ws_row < 17 || window.ws_col < 80;
  return false;
}

// Where no terminal shows the run: progress lines in a script's log, when
// it asked for them and standard error is a file or a pipe (not the line).
std::unique_ptr<host_terminal> log_if_asked() {
  const char* asked = std::getenv("KESTREL_PROGRESS");
  if (!asked || std::strcmp(asked, "line") != 0 || isatty(STDERR_FILENO) || carries_the_line(STDERR_FILENO))
    return nullptr;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return nullptr;
  if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISSOCK(status.st_mode)) return nullptr;
  return open_progress_log(STDERR_FILENO);
}

} // namespace

std::unique_ptr<host_terminal> open_user_terminal(int com_number) {
  set_port_in_use(com_number);
  if (!carries_the_line(STDIN_FILENO) && !carries_the_line(STDOUT_FILENO)) {
    if (!isatty(STDOUT_FILENO)) return log_if_asked();
    const int keys = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    if (!wants_one_line(STDOUT_FILENO)) return open_host_terminal(keys, STDOUT_FILENO);
    // The one-line display goes to standard error, as other transfer programs put theirs.
    return open_host_terminal(keys, isatty(STDERR_FILENO) ? STDERR_FILENO : STDOUT_FILENO, true);
  }
  const int controlling =
      controlling_terminal_carries_the_line() ? -1 : ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  const bool on_stderr = isatty(STDERR_FILENO) && !carries_the_line(STDERR_FILENO);
  const int output = on_stderr ? STDERR_FILENO : controlling;
  if (output < 0) return log_if_asked();
  return open_host_terminal(controlling, output, wants_one_line(output));
}
