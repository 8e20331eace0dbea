// The virtual PC's wiring: which host line stands behind COMn.  KESTREL_COMn
// names it, as a PC emulator's configuration would:
//   a device path            a serial port, a USB adapter, a pty
//   PATH,3wire               the same on a cable without DCD: carrier always present
//   stdio                    standard input and output (inside a terminal program)
//   fd:N                     an inherited, connected descriptor (from BBS software)
//   tcp:HOST:PORT            connect to a virtual modem or another copy
//   tcp-listen:[ADDR:]PORT   wait for one caller (on loopback unless ADDR is given)
//   telnet:HOST:PORT, telnet-listen:[ADDR:]PORT, telnet-fd:N
//                            the same three speaking telnet (a BBS's telnet line)
// By default COMn is /dev/ttyS(n-1).
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host_line.h"
#include "platform/line_tcp.h"
#include "platform/line_telnet.h"
#include "platform/line_tty.h"

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// "fd:N" or "telnet-fd:N", the number after the prefix.
std::unique_ptr<host_line> open_inherited_line(const std::string& what, const std::string& prefix,
                                               std::string& error) {
  const std::string number = what.substr(prefix.size());
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
    error = what + ": expected " + prefix + "N";
    return nullptr;
  }
  int fd = std::atoi(number.c_str());
  return open_fd_line(fd, fd, true, error);
}

// "stdio" typed at a shell's prompt: the line would be the user's own
// terminal, with nobody at its other end.  A door's line is its controlling
// terminal too, but a door is not a job that a shell started there.
bool stdio_is_the_users_terminal() {
  if (!isatty(STDIN_FILENO)) return false;
  const pid_t foreground = tcgetpgrp(STDIN_FILENO); // fails unless it is the controlling terminal
  return foreground != -1 && foreground == getpgrp() && getpgrp() != getsid(0);
}

std::unique_ptr<host_line> open_described_line(const std::string& what, std::string& error) {
  if (what == "stdio") {
    if (stdio_is_the_users_terminal()) {
      error = "stdio is this terminal itself: run kestrel inside a terminal program (picocom, minicom) or BBS "
              "software, which give it the serial line, or name the line (KESTREL_COM1=/dev/ttyUSB0)";
      return nullptr;
    }
    return open_fd_line(STDIN_FILENO, STDOUT_FILENO, false, error);
  }
  if (starts_with(what, "fd:")) return open_inherited_line(what, "fd:", error);
  if (starts_with(what, "tcp:")) return open_tcp_line(what.substr(4), error);
  if (starts_with(what, "tcp-listen:")) return open_tcp_listen_line(what.substr(11), error);
  if (starts_with(what, "telnet:")) {
    std::string where = what.substr(7);
    if (where.rfind(':') == std::string::npos) {
      error = what + ": expected telnet:HOST:PORT";
      return nullptr;
    }
    return open_telnet_line(open_tcp_line(where, error), telnet_start::negotiate, what, error);
  }
  if (starts_with(what, "telnet-listen:"))
    return open_telnet_line(open_tcp_listen_line(what.substr(14), error), telnet_start::negotiate, what, error);
  if (starts_with(what, "telnet-fd:"))
    return open_telnet_line(open_inherited_line(what, "telnet-fd:", error), telnet_start::already_negotiated,
                            what, error);
  constexpr const char three_wire[] = ",3wire";
  if (what.size() > sizeof three_wire - 1 && what.ends_with(three_wire))
    return open_tty_line(what.substr(0, what.size() - (sizeof three_wire - 1)), error, true);
  return open_tty_line(what, error);
}

} // namespace

namespace {
const char* wired_by_variable(int com_number) {
  const char* wired = std::getenv(("KESTREL_COM" + std::to_string(com_number)).c_str());
  return wired && *wired ? wired : nullptr;
}
} // namespace

bool wired_by_default(int com_number) { return wired_by_variable(com_number) == nullptr; }

std::string wired_description(int com_number) {
  const char* wired = wired_by_variable(com_number);
  return wired ? wired : "/dev/ttyS" + std::to_string(com_number - 1);
}

bool stdio_is_wired() {
  for (int n = 1; n <= 4; ++n)
    if (wired_description(n) == "stdio") return true;
  return false;
}

namespace {

// The same terminal (the same device, whichever node opened it), pipe or socket.
bool same_file(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

// Standard input and output may carry the line: "stdio" is wired, and not
// on the user's own terminal, where it is refused (and the refusal is said there).
bool stdio_may_carry_the_line() { return stdio_is_wired() && !stdio_is_the_users_terminal(); }

bool carries_the_line(int fd) {
  return stdio_may_carry_the_line() && (same_file(fd, STDIN_FILENO) || same_file(fd, STDOUT_FILENO));
}

bool controlling_terminal_carries_the_line() {
  // /dev/tty is a node of its own; standard input or output is the
  // controlling terminal when it can tell that terminal's foreground group,
  // which only the controlling terminal can.
  return stdio_may_carry_the_line() && (tcgetpgrp(STDIN_FILENO) != -1 || tcgetpgrp(STDOUT_FILENO) != -1);
}

std::unique_ptr<host_line> open_wired_line(int com_number, std::string& error) {
  auto line = open_described_line(wired_description(com_number), error);
  if (!line) error = "COM" + std::to_string(com_number) + ": " + error;
  return line;
}
