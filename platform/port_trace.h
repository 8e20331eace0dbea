// A record of port accesses and vector changes: to a file named by
// KESTREL_PORT_LOG (the virtual PC's debug log, as an emulator has one), and
// in memory for tests.  Lines look like "out 3F9 01", "in 3FD 60",
// "vec 0C program" and "vec 0C bios" (the handler found at boot).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/cpu.h"

struct port_access {
  bool out;
  uint16_t port;
  uint8_t value;
};

void port_trace_open_log(const char* path);
void port_trace_close_log();
// Either the log or the test's record is on.  While it is, the port
// tables call the tracing handlers (ports.cpp), which record each access.
extern bool port_tracing;
void port_trace_record(bool out, uint16_t port, uint8_t value);
void ports_route_through_trace(); // after port_tracing changed
// An access to a port outside the tables, which have no tracing handler.
inline void port_trace_access(bool out, uint16_t port, uint8_t value) {
  if (port_tracing) port_trace_record(out, port, value);
}
void port_trace_vector(uint8_t number, interrupt_handler handler);
// Remember the boot-time handlers so the log can name them.
void port_trace_boot_vectors();

// Tests: start keeping accesses in memory, and take what was kept.
void port_trace_begin();
std::vector<port_access> port_trace_take();
