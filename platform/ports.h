// 8-bit I/O port access to the virtual PC's devices: the 8250 UARTs of
// COM1..COM4, the 8259 interrupt controller (20h, 21h), timer channel 2 and
// its mode register (42h, 43h), the speaker port (61h) and the CRT status
// ports (3BAh, 3DAh).  Accesses happen in program order; ports that no device
// answers read as FFh and ignore writes.
#pragma once
#include <cstdint>

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
