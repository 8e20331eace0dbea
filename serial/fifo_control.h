// The FIFO control register of a 16550, at the interrupt identification's
// address; an 8250 has none and ignores what is written there.  Bits 1 and 2
// clear a FIFO only in a write that keeps bit 0 set (a write with bit 0
// clear turns both FIFOs off and empties them), so every write carries the
// set-up value.
#pragma once
#include <cstdint>

constexpr uint16_t fcr_offset = 2; // from the port's base, the data register
// Both FIFOs on, the receive interrupt at every byte (trigger level 1), as
// rx_interrupt takes one byte per interrupt.
constexpr uint8_t fcr_fifos_on = 0x01;
constexpr uint8_t fcr_clear_transmit = 0x04;
