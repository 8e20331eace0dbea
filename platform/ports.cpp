// Port dispatch: which device model answers which I/O address, by a table
// the devices fill at boot (the accesses themselves inline, ports.h).
#include "platform/ports.h"

#include "platform/machine_internal.h"

port_reader port_readers[port_table_size];
port_writer port_writers[port_table_size];

namespace {

// The devices' own handlers.  The tables the accesses call hold these, or,
// while accesses are traced (port_tracing), the tracing ones below, so that
// an access that is not traced pays nothing for the trace.
port_reader device_readers[port_table_size];
port_writer device_writers[port_table_size];

uint8_t traced_in(uint16_t port) {
  const uint8_t value = device_readers[port](port);
  port_trace_record(false, port, value);
  return value;
}

void traced_out(uint16_t port, uint8_t value) {
  port_trace_record(true, port, value);
  device_writers[port](port, value);
}

void route(uint16_t port) {
  port_readers[port] = port_tracing ? traced_in : device_readers[port];
  port_writers[port] = port_tracing ? traced_out : device_writers[port];
}

uint8_t no_device_in(uint16_t) { return 0xFF; }
void no_device_out(uint16_t, uint8_t) {}

// Empty from the start: an access before the machine boots finds no device.
struct empty_at_start {
  empty_at_start() { ports_reset(); }
} emptied;

} // namespace

void ports_reset() {
  for (uint16_t port = 0; port < port_table_size; ++port) {
    device_readers[port] = no_device_in;
    device_writers[port] = no_device_out;
    route(port);
  }
}

void ports_attach(uint16_t port, port_reader in, port_writer out) {
  if (port >= port_table_size) return;
  device_readers[port] = in;
  device_writers[port] = out;
  route(port);
}

void ports_route_through_trace() {
  for (uint16_t port = 0; port < port_table_size; ++port) route(port);
}
