// Port dispatch: which device model answers which I/O address.
#include "platform/ports.h"

#include "platform/machine_internal.h"
#include "platform/port_trace.h"

namespace {
// Every device but the CRT status port lives in the host's time: the
// processor's lead is slept off before it touches one.
bool in_host_time(uint16_t port) { return port != 0x3BA && port != 0x3DA; }
} // namespace

uint8_t port_in(uint16_t port) {
  if (in_host_time(port)) processor_catch_up();
  settle_devices();
  uint8_t value = 0xFF;
  int uart = uart_for_port(port);
  if (uart >= 0) value = uart_port_in(uart, port);
  else if (port == 0x20 || port == 0x21) value = pic_port_in(port);
  else if (port == 0x42 || port == 0x43 || port == 0x61) value = speaker_port_in(port);
  else if (port == 0x3BA || port == 0x3DA) value = crt_status_in(port);
  port_trace_access(false, port, value);
  return value;
}

void port_out(uint16_t port, uint8_t value) {
  if (in_host_time(port)) processor_catch_up();
  settle_devices();
  port_trace_access(true, port, value);
  int uart = uart_for_port(port);
  if (uart >= 0) uart_port_out(uart, port, value);
  else if (port == 0x20 || port == 0x21) pic_port_out(port, value);
  else if (port == 0x42 || port == 0x43 || port == 0x61) speaker_port_out(port, value);
}
