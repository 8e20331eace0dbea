// Which descriptors are the line of the port in use.  Nothing but protocol
// may go there and no keys may be read from it: a door's line is often its
// standard error and controlling terminal too, and a shell on the far end of
// a serial console starts a run with all three on the line.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/host_line.h"

namespace {

int port_in_use = 1;

// The same pipe or socket.
bool same_file(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whichever node opened it: the device number tells the terminal.
bool is_terminal_device(const struct stat& st, dev_t device) { return S_ISCHR(st.st_mode) && st.st_rdev == device; }

bool fd_is_terminal_device(int fd, dev_t device) {
  struct stat st;
  return fstat(fd, &st) == 0 && is_terminal_device(st, device);
}

// The controlling terminal's device and foreground group; false when there
// is none.  /dev/tty is a node of its own: the kernel tells which terminal
// stands behind it.
bool controlling_terminal(dev_t& device, pid_t& foreground) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty < 0) return false;
  unsigned int number = 0;
  const bool known = ::ioctl(tty, TIOCGDEV, &number) == 0;
  foreground = tcgetpgrp(tty);
  ::close(tty);
  // The kernel's encoding: minor bits 0-7 and 20-31, major bits 8-19.
  device = makedev((number >> 8) & 0xfffu, (number & 0xffu) | ((number >> 12) & 0xfff00u));
  return known;
}

bool line_is_terminal_device(dev_t device) {
  const std::string what = wired_description(port_in_use);
  if (what == "stdio")
    return fd_is_terminal_device(STDIN_FILENO, device) || fd_is_terminal_device(STDOUT_FILENO, device);
  if (const int fd = wired_descriptor(what); fd >= 0) return fd_is_terminal_device(fd, device);
  const std::string path = wired_device_path(what);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  dev_t line = st.st_rdev;
  pid_t foreground;
  // KESTREL_COM1=/dev/tty: whichever terminal controls the run.
  if (line == makedev(5, 0) && !controlling_terminal(line, foreground)) return false;
  return line == device;
}

} // namespace

void set_port_in_use(int com_number) { port_in_use = com_number; }

bool carries_the_line(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (S_ISCHR(st.st_mode)) return line_is_terminal_device(st.st_rdev);
  const std::string what = wired_description(port_in_use);
  if (what == "stdio") return same_file(fd, STDIN_FILENO) || same_file(fd, STDOUT_FILENO);
  const int inherited = wired_descriptor(what);
  return inherited >= 0 && same_file(fd, inherited);
}

bool controlling_terminal_carries_the_line() {
  dev_t device;
  pid_t foreground;
  return controlling_terminal(device, foreground) && line_is_terminal_device(device);
}

bool line_is_the_shells_terminal() {
  dev_t device;
  pid_t foreground;
  if (!controlling_terminal(device, foreground) || !line_is_terminal_device(device)) return false;
  return foreground == getpgrp() && getpgrp() != getsid(0);
}

bool may_write_to_stderr() { return !carries_the_line(STDERR_FILENO) || line_is_the_shells_terminal(); }
