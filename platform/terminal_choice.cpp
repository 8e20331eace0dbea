// Which terminal the virtual PC draws on and takes keys from.  Normally the
// program's own standard output and input.  With a port wired to standard
// input and output, those carry the line: the form then goes to standard
// error when that is a terminal (terminal programs keep theirs there), else
// to the controlling terminal, else nowhere; keys come from the controlling
// terminal.  A terminal that is the line itself (BBS software runs its doors
// with every descriptor, and the controlling terminal, on the caller's pty)
// is neither drawn on nor read: the form would corrupt the line and the
// keyboard would take its bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_line.h"
#include "platform/host_terminal.h"

namespace {

// The same terminal (the same device, whichever node opened it), pipe or socket.
bool same_file(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool is_the_line(int fd) { return same_file(fd, STDIN_FILENO) || same_file(fd, STDOUT_FILENO); }

// /dev/tty is a node of its own; the line is the controlling terminal when
// it can tell the terminal's foreground group, which only that one can.
bool line_is_controlling_terminal() {
  return tcgetpgrp(STDIN_FILENO) != -1 || tcgetpgrp(STDOUT_FILENO) != -1;
}

} // namespace

std::unique_ptr<host_terminal> open_user_terminal() {
  if (!stdio_is_wired()) {
    if (!isatty(STDOUT_FILENO)) return nullptr;
    return open_host_terminal(isatty(STDIN_FILENO) ? STDIN_FILENO : -1, STDOUT_FILENO);
  }
  int controlling = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (controlling >= 0 && line_is_controlling_terminal()) {
    ::close(controlling);
    controlling = -1;
  }
  int output = isatty(STDERR_FILENO) && !is_the_line(STDERR_FILENO) ? STDERR_FILENO : controlling;
  if (output < 0) return nullptr;
  return open_host_terminal(controlling, output);
}
