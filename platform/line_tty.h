// A host line on a terminal device: a serial port, a USB adapter, a pty.
#pragma once
#include <memory>
#include <string>

#include "platform/host_line.h"

// Opens the device raw and exclusively (flock); null and a message on failure.
// three_wire: carrier is taken as present while the device is there, for a
// cable with only TX, RX and ground, whose DCD always reads off.
std::unique_ptr<host_line> open_tty_line(const std::string& path, std::string& error, bool three_wire = false);
// A line on descriptors already open (standard input/output, an inherited
// descriptor).  `owns` closes them at restore.
std::unique_ptr<host_line> open_fd_line(int read_fd, int write_fd, bool owns, std::string& error);
