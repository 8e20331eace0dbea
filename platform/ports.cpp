// Port dispatch: which device model answers which I/O address, by a table
// the devices fill at boot (the accesses themselves inline, ports.h).
#include "platform/ports.h"

#include "platform/machine_internal.h"

port_reader port_readers[port_table_size];
port_writer port_writers[port_table_size];

namespace {

uint8_t no_device_in(uint16_t) { return 0xFF; }
void no_device_out(uint16_t, uint8_t) {}

// Empty from the start: an access before the machine boots finds no device.
struct empty_at_start {
  empty_at_start() { ports_reset(); }
} emptied;

} // namespace

void ports_reset() {
  for (uint16_t port = 0; port < port_table_size; ++port) {
    port_readers[port] = no_device_in;
    port_writers[port] = no_device_out;
  }
}

void ports_attach(uint16_t port, port_reader in, port_writer out) {
  if (port >= port_table_size) return;
  port_readers[port] = in;
  port_writers[port] = out;
}
