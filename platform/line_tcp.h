// Host lines over TCP, as a virtual modem or an emulator's serial-over-TCP
// carries them.
#pragma once
#include <memory>
#include <string>

#include "platform/host_line.h"

// "HOST:PORT": connect.
std::unique_ptr<host_line> open_tcp_line(const std::string& where, std::string& error);
// "[ADDR:]PORT": wait for one caller (on the loopback address unless one is given).
std::unique_ptr<host_line> open_tcp_listen_line(const std::string& where, std::string& error);
