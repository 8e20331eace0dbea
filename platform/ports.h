// 8-bit I/O port access to the virtual PC's devices: the 8250 UARTs of
// COM1..COM4, the 8259 interrupt controller (20h, 21h), timer channel 2 and
// its mode register (42h, 43h), the speaker port (61h) and the CRT status
// ports (3BAh, 3DAh).  Accesses happen in program order; ports that no device
// answers read as FFh and ignore writes.
//
// Every access is an instruction boundary (boundary.h): a read sees the
// devices as they stand after the step, a write takes effect before the next
// one.  A handler's accesses are no boundaries (interrupts are off inside
// it).  Inline, so that an access with nothing due costs a counter and a
// call through the table the devices fill at boot (ports.cpp), which calls
// the trace too while accesses are traced (port_trace.h).
#pragma once
#include <cstdint>

#include "platform/boundary.h"
#include "platform/port_trace.h"

using port_reader = uint8_t (*)(uint16_t port);
using port_writer = void (*)(uint16_t port, uint8_t value);
constexpr uint16_t port_table_size = 0x400; // the PC's I/O ports below 400h
extern port_reader port_readers[port_table_size];
extern port_writer port_writers[port_table_size];

// Every device but the CRT status port lives in the host's time: the
// processor's lead is slept off before it touches one.
constexpr bool port_in_host_time(uint16_t port) { return port != 0x3BA && port != 0x3DA; }

[[gnu::always_inline]] inline uint8_t port_in(uint16_t port) {
  if (!boundary.in_handler) {
    if (boundary.processor_ahead && port_in_host_time(port)) processor_sleep_off_lead();
    machine_step();
  }
  if (port < port_table_size) return port_readers[port](port);
  port_trace_access(false, port, 0xFF);
  return 0xFF;
}

[[gnu::always_inline]] inline void port_out(uint16_t port, uint8_t value) {
  if (!boundary.in_handler && boundary.processor_ahead && port_in_host_time(port)) processor_sleep_off_lead();
  if (port < port_table_size) port_writers[port](port, value);
  else port_trace_access(true, port, value);
  machine_step();
}
