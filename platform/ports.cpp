// Port dispatch: which device model answers which I/O address, by a table
// the devices fill at boot.  Every access is an instruction boundary (see
// devices.cpp): a read sees the devices as they stand after the step, a
// write takes effect before the next one.
#include "platform/ports.h"

#include "platform/machine_internal.h"
#include "platform/port_trace.h"

namespace {

constexpr uint16_t table_ports = 0x400; // the PC's I/O ports below 400h

uint8_t no_device_in(uint16_t) { return 0xFF; }
void no_device_out(uint16_t, uint8_t) {}

port_reader readers[table_ports];
port_writer writers[table_ports];
// Empty from the start: an access before the machine boots finds no device.
struct empty_at_start {
  empty_at_start() { ports_reset(); }
} emptied;

// Every device but the CRT status port lives in the host's time: the
// processor's lead is slept off before it touches one.
bool in_host_time(uint16_t port) { return port != 0x3BA && port != 0x3DA; }

// A handler's accesses are no boundaries: interrupts are off inside it.
inline void boundary_before_access(uint16_t port) {
  if (boundary.in_handler) return;
  if (boundary.processor_ahead && in_host_time(port)) processor_catch_up();
  machine_step();
}

} // namespace

void ports_reset() {
  for (uint16_t port = 0; port < table_ports; ++port) {
    readers[port] = no_device_in;
    writers[port] = no_device_out;
  }
}

void ports_attach(uint16_t port, port_reader in, port_writer out) {
  if (port >= table_ports) return;
  readers[port] = in;
  writers[port] = out;
}

uint8_t port_in(uint16_t port) {
  boundary_before_access(port);
  const uint8_t value = port < table_ports ? readers[port](port) : 0xFF;
  port_trace_access(false, port, value);
  return value;
}

void port_out(uint16_t port, uint8_t value) {
  if (!boundary.in_handler && boundary.processor_ahead && in_host_time(port)) processor_catch_up();
  port_trace_access(true, port, value);
  if (port < table_ports) writers[port](port, value);
  machine_step();
}
