// The serial line driver: one 8250-family UART programmed through its
// registers, a receive interrupt filling a 16384-byte ring, timed byte reads
// with a carrier test, polled byte writes.
//
// Sharing with rx_interrupt: rx_head is written only by the handler, rx_tail
// only by the main line; rx_count is changed by both, by the main line only
// with interrupts off.  Everything the handler touches is atomic.
#pragma once
#include <atomic>
#include <cstdint>

constexpr uint16_t rx_ring_size = 16384;

extern uint8_t rx_ring[rx_ring_size];
extern std::atomic<uint16_t> rx_head;
extern std::atomic<uint16_t> rx_tail;
extern std::atomic<int16_t> rx_count;
// While set, rx_interrupt drops every byte and counts it in xoff_requests,
// for the main line to answer (the link layer sends the b_xoff).
extern std::atomic<uint8_t> xoff_sent;
// Bytes dropped by rx_interrupt and not yet answered by the main line.
extern std::atomic<uint16_t> xoff_requests;
// Bytes lost since the last flush_rx because they found the ring full
// (16383 bytes pending); rx_count stays the true number pending.
extern std::atomic<uint16_t> rx_overruns;
// Where the first of them would have been stored.  The ring was full then,
// so every byte before this place came in order; those after it came after
// the loss.
extern std::atomic<uint16_t> rx_overrun_at;
// A byte that found the ring full: counted, and the first one's place kept.
void count_overrun();
// Whether the reader has taken every byte that came before the loss (asked
// for every byte the receiver reads: inline).
inline bool overrun_reached() { return rx_overruns.load() != 0 && rx_tail.load() == rx_overrun_at.load(); }
extern uint8_t last_byte;
extern uint32_t line_bps; // 300..115200, 0 = unknown

// The running read deadline, set by read_byte(ticks != 0) or directly.
extern uint32_t deadline_start;
extern uint16_t deadline_ticks;

struct port_addresses {
  uint16_t data, ier, lcr, mcr, lsr, msr;
};
extern port_addresses current_port;
extern uint8_t port_index; // 0..3 = COM1..COM4
extern uint8_t irq_vector; // 0Ch or 0Bh

// Everything above, the port choice and the delay factor as a fresh run
// finds them (for tests that run one after the other in one process).
void serial_reset();

void select_port(uint8_t index);
void detect_line_bps();
// speed_code above 0 sets the speed through the BIOS; a divisor (speeds
// above 9600 bps) is written into the divisor latch directly, at 8 bits, no
// parity, one stop bit.
void prepare_line(int16_t speed_code, uint16_t divisor = 0);
// A divisor of 0, the format kept: on this PC's UARTs a line whose bytes
// nothing paces but the host behind it (a pty's speed is only a label), and
// whose reader holds input back while the program is behind, as on a line
// with no speed of its own.  A serial port keeps the speed it has.
void set_no_speed();
void start_line();
void close_line();
void rx_interrupt();
// 0 = byte in last_byte; -1 = deadline or carrier, or an ESC typed while the
// ring was empty (the wait ends for it at once; the key stays to be taken).
int16_t read_byte(uint16_t ticks);
void write_byte(uint8_t byte);
// Everything written has left the line (the UART's transmitter empty bit).
// A loop that waits for it idles between its looks.
bool transmitter_empty();
// Drops what the transmitter has written and not yet put on the line (the
// 16550's transmit FIFO cleared, its FIFOs kept on as start_line set them; an
// 8250 ignores it): a request of the receiver (b_nak, b_xoff) then meets
// little more of the stream.
void discard_unsent();
void wait_line_quiet(int32_t ticks);
void flush_rx();
// DCD (MSR bit 7) of the current port.
bool carrier_present();
// What the layer above does at read_byte's safe points: on entry and each
// time it idles waiting for a byte.  The link layer answers xoff_requests
// here; null does nothing.
extern void (*read_wait_hook)();
