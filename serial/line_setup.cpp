// Choosing the port, reading its speed from the divisor latch, and opening
// and closing the line with every register and vector it changes put back.
#include <cstring>

#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/ports.h"
#include "serial/fifo_control.h"
#include "serial/serial_line.h"

namespace {

// The six 8250 registers at offsets 0, 1, 3, 4, 5 and 6 of each base.
constexpr port_addresses port_table[4] = {
    {0x3F8, 0x3F9, 0x3FB, 0x3FC, 0x3FD, 0x3FE},
    {0x2F8, 0x2F9, 0x2FB, 0x2FC, 0x2FD, 0x2FE},
    {0x3E8, 0x3E9, 0x3EB, 0x3EC, 0x3ED, 0x3EE},
    {0x2E8, 0x2E9, 0x2EB, 0x2EC, 0x2ED, 0x2EE},
};

constexpr uint16_t pic_command = 0x20;
constexpr uint16_t pic_mask = 0x21;
constexpr uint8_t end_of_interrupt = 0x20;
constexpr uint8_t lcr_divisor_latch = 0x80;
constexpr uint8_t ier_received_data = 0x01;
constexpr uint8_t mcr_dtr_rts_out2 = 0x0B;
constexpr uint8_t bios_8_bits = 0x03; // no parity and one stop bit are the zero bits
constexpr uint8_t lcr_8_none_1 = 0x03;

// What prepare_line found, for close_line to put back.
uint8_t saved_ier;
uint8_t saved_mcr;
uint8_t saved_mask;
interrupt_handler saved_handler;

} // namespace

port_addresses current_port = port_table[0];
uint8_t port_index = 0;
uint8_t irq_vector = 0x0C;

void select_port(uint8_t index) {
  if (index > 3) index = 0; // anything but COM1..COM4 means COM1
  port_index = index;
  current_port = port_table[index];
  irq_vector = (index == 0 || index == 2) ? 0x0C : 0x0B;
}

void detect_line_bps() {
  const uint8_t lcr = port_in(current_port.lcr);
  port_out(current_port.lcr, lcr | lcr_divisor_latch);
  const uint16_t high = port_in(current_port.ier);
  const uint16_t low = port_in(current_port.data);
  const uint16_t divisor = uint16_t(high * 256 + low);
  port_out(current_port.lcr, lcr);
  // 115200 / bps for a 1.8432 MHz UART clock, 192000 / bps for 3.072 MHz.
  switch (divisor) {
    case 12: case 20: line_bps = 9600; break;
    case 24: case 40: line_bps = 4800; break;
    case 48: case 80: line_bps = 2400; break;
    case 96: case 160: line_bps = 1200; break;
    case 384: case 640: line_bps = 300; break;
    // Today's lines, on the 1.8432 MHz clock only (3.072 MHz has no whole
    // divisor for most of them).
    case 6: line_bps = 19200; break;
    case 3: line_bps = 38400; break;
    case 2: line_bps = 57600; break;
    case 1: line_bps = 115200; break;
    default: break; // unknown: line_bps stays as it was
  }
}

void prepare_line(int16_t speed_code, uint16_t divisor) {
  saved_ier = port_in(current_port.ier);
  saved_mcr = port_in(current_port.mcr);
  saved_mask = port_in(pic_mask);
  saved_handler = get_vector(irq_vector);
  if (speed_code > 0) init_com_port(port_index, uint8_t(speed_code | bios_8_bits));
  if (divisor != 0) {
    // The BIOS knows no speed above 9600 bps: the latch is set by hand.
    port_out(current_port.lcr, lcr_divisor_latch);
    port_out(current_port.data, uint8_t(divisor));
    port_out(current_port.ier, uint8_t(divisor >> 8));
    port_out(current_port.lcr, lcr_8_none_1);
  }
}

void set_no_speed() {
  const uint8_t lcr = port_in(current_port.lcr);
  port_out(current_port.lcr, lcr | lcr_divisor_latch);
  port_out(current_port.data, 0);
  port_out(current_port.ier, 0);
  port_out(current_port.lcr, uint8_t(lcr & ~lcr_divisor_latch));
}

void start_line() {
  std::memset(rx_ring, 0, sizeof rx_ring);
  set_vector(irq_vector, rx_interrupt);
  // A 16550's transmit FIFO can be cleared (discard_unsent) only while the
  // FIFOs are on.  They stay on after close_line: turning them off would
  // empty the transmitter of the run's last frames.
  port_out(uint16_t(current_port.data + fcr_offset), fcr_fifos_on);
  port_out(current_port.ier, ier_received_data);
  port_out(current_port.mcr, mcr_dtr_rts_out2);
  const uint8_t unmask = irq_vector == 0x0C ? 0xEF : 0xF7; // IRQ 4 or IRQ 3
  port_out(pic_mask, saved_mask & unmask);
  port_out(pic_command, end_of_interrupt);
}

void close_line() {
  // No receive interrupt may come between the first restore and the
  // end-of-interrupt.
  interrupts_off();
  port_out(current_port.ier, saved_ier);
  port_out(pic_mask, saved_mask);
  port_out(current_port.mcr, saved_mcr); // a modem whose DTR was on stays up
  set_vector(irq_vector, saved_handler);
  // Clear a byte and a line status left pending, so no stale interrupt waits.
  port_in(current_port.data);
  port_in(current_port.lsr);
  port_out(pic_command, end_of_interrupt);
  interrupts_on();
}
