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
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

#include "platform/host_line.h"
#include "platform/line_tcp.h"
#include "platform/line_telnet.h"
#include "platform/line_tty.h"

namespace {
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
} // namespace

const char* wired_by_variable(int com_number) {
  const char* wired = std::getenv(("KESTREL_COM" + std::to_string(com_number)).c_str());
  return wired && *wired ? wired : nullptr;
}

bool wired_by_default(int com_number) { return wired_by_variable(com_number) == nullptr; }

std::string wired_description(int com_number) {
  const char* wired = wired_by_variable(com_number);
  return wired ? wired : "/dev/ttyS" + std::to_string(com_number - 1);
}

int wired_descriptor(const std::string& what) {
  for (const char* prefix : {"fd:", "telnet-fd:"}) {
    if (!starts_with(what, prefix)) continue;
    const std::string number = what.substr(std::strlen(prefix));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(number.c_str());
  }
  return -1;
}

std::string wired_device_path(const std::string& what) {
  if (what == "stdio") return "";
  for (const char* prefix : {"fd:", "tcp:", "tcp-listen:", "telnet:", "telnet-listen:", "telnet-fd:"})
    if (starts_with(what, prefix)) return "";
  constexpr std::string_view three_wire = ",3wire";
  if (what.size() > three_wire.size() && what.ends_with(three_wire))
    return what.substr(0, what.size() - three_wire.size());
  return what;
}

namespace {

// "fd:N" or "telnet-fd:N", the number after the prefix.
std::unique_ptr<host_line> open_inherited_line(const std::string& what, const std::string& prefix,
                                               std::string& error) {
  const int fd = wired_descriptor(what);
  if (fd < 0) {
    error = what + ": expected " + prefix + "N";
    return nullptr;
  }
  return open_fd_line(fd, fd, true, error);
}

std::unique_ptr<host_line> open_described_line(const std::string& what, std::string& error) {
  if (const std::string path = wired_device_path(what); !path.empty())
    return open_tty_line(path, error, path.size() != what.size()); // ",3wire"
  if (what == "stdio") return open_fd_line(STDIN_FILENO, STDOUT_FILENO, false, error);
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
  error = what + ": not a line"; // not reached: a wiring that is not a device has its prefix
  return nullptr;
}

} // namespace

std::unique_ptr<host_line> open_wired_line(int com_number, std::string& error) {
  auto line = open_described_line(wired_description(com_number), error);
  if (!line) error = "COM" + std::to_string(com_number) + ": " + error;
  return line;
}
