// The virtual PC's wiring: which host line stands behind COMn.  KESTREL_COMn
// names it (a device path), as a PC emulator's configuration would; by
// default COMn is /dev/ttyS(n-1).
#include <cstdlib>
#include <string>

#include "platform/host_line.h"
#include "platform/line_tty.h"

std::unique_ptr<host_line> open_wired_line(int com_number, std::string& error) {
  std::string variable = "KESTREL_COM" + std::to_string(com_number);
  const char* wired = std::getenv(variable.c_str());
  std::string path = wired && *wired ? wired : "/dev/ttyS" + std::to_string(com_number - 1);
  auto line = open_tty_line(path, error);
  if (!line) error = "COM" + std::to_string(com_number) + ": " + error;
  return line;
}
