// The 8250 UARTs of COM1..COM4: their registers, the divisor latch and the
// interrupt conditions.  Each is wired to a host line on first use; what the
// wire does in time (pacing, batches, a host that stops taking bytes, the
// window of a line with no speed) is line_pacing's.
//
// Receive: a byte waits in the receive buffer register until the program
// reads it; then the next one the wire holds moves up at once, as from a
// receive FIFO, so that bytes that came together are taken in one go.  While
// data is ready, IER's received-data interrupt is enabled and OUT2 is on, the
// UART requests its IRQ; the 8259 decides whether it goes through.
//
// Each is a 16550 unless the machine is booted with 8250s.  Its FIFOs are
// off until the program turns them on (FCR bit 0); on, the receive FIFO is
// the receive register and what has come behind it, and the transmit FIFO is
// what the line has not yet put on the wire.  An 8250 has no FIFO control.
//
// A port whose line cannot be opened has none: its registers work, nothing
// arrives, what is written is dropped and DCD stays off, as on a port with
// nothing plugged in, until the run ends at the program's next idle or
// keyboard call (host_line.h).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/line_pacing.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/ports.h"

namespace {

constexpr uint16_t uart_bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int uart_irqs[4] = {4, 3, 4, 3};
constexpr uint32_t uart_clock_bps = 115200; // 1.8432 MHz / 16

// The registers, as offsets from the port's base.  With the divisor latch
// bit set, data and IER read and write the divisor's low and high byte.
constexpr uint16_t reg_data = 0; // receive buffer / transmit holding
constexpr uint16_t reg_ier = 1;  // interrupt enable
constexpr uint16_t reg_iir = 2;  // interrupt identification (read), FIFO control (write)
constexpr uint16_t reg_lcr = 3;  // line control
constexpr uint16_t reg_mcr = 4;  // modem control
constexpr uint16_t reg_lsr = 5;  // line status
constexpr uint16_t reg_msr = 6;  // modem status
constexpr uint16_t reg_scratch = 7;
constexpr uint16_t register_count = 8;

// Their bits.
constexpr uint8_t ier_received_data = 0x01;
constexpr uint8_t ier_bits = 0x0F; // the four interrupt enables; the rest read 0
constexpr uint8_t iir_no_interrupt = 0x01;
constexpr uint8_t iir_received_data = 0x04;
constexpr uint8_t iir_fifos_on = 0xC0; // how a 16550A tells that its FIFOs are on
// The FIFO control register of the 16550.  Bits 1 and 2 act only in a write
// with bit 0 set; a write with bit 0 clear turns the FIFOs off and empties
// them.  The trigger level (bits 6 and 7) makes no difference here: the
// request stands while the receive register holds a byte.
constexpr uint8_t fcr_fifos_on = 0x01;
constexpr uint8_t fcr_clear_receive = 0x02;
constexpr uint8_t fcr_clear_transmit = 0x04;
constexpr int receive_fifo_size = 16;
constexpr uint8_t lcr_word_length = 0x03; // data bits - 5
constexpr uint8_t lcr_two_stop_bits = 0x04;
constexpr uint8_t lcr_parity_enable = 0x08;
constexpr uint8_t lcr_even_parity = 0x10;
constexpr uint8_t lcr_stick_parity = 0x20;
constexpr uint8_t lcr_divisor_latch = 0x80;
constexpr uint8_t lcr_format = lcr_word_length | lcr_two_stop_bits | lcr_parity_enable |
                               lcr_even_parity | lcr_stick_parity; // what the line is set to
constexpr uint8_t lcr_8_bits = 0x03; // no parity and one stop bit are the zero bits
constexpr uint8_t mcr_dtr = 0x01;
constexpr uint8_t mcr_rts = 0x02;
constexpr uint8_t mcr_out2 = 0x08; // gates the IRQ line to the 8259
constexpr uint8_t mcr_bits = 0x1F; // DTR, RTS, OUT1, OUT2, loop; the rest read 0
constexpr uint8_t lsr_data_ready = 0x01;
constexpr uint8_t lsr_thr_empty = 0x20;         // transmit holding register empty
constexpr uint8_t lsr_transmitter_empty = 0x40; // and the shift register too
constexpr uint8_t msr_cts = 0x10;
constexpr uint8_t msr_dsr = 0x20;
constexpr uint8_t msr_dcd = 0x80;
constexpr uint16_t reset_divisor = 12; // 9600 bps

struct uart {
  bool wired = false;
  std::unique_ptr<paced_line> line; // none when the wiring failed
  uint8_t receive_buffer = 0;
  bool data_ready = false;
  uint8_t ier = 0, lcr = lcr_8_bits, mcr = 0, scratch = 0;
  uint16_t divisor = reset_divisor;
  uint16_t applied_divisor = 0;
  uint8_t applied_format = 0xFF;
  bool divisor_written = false; // since the divisor latch was last closed
  bool carrier_forced_off = false;
  bool fifos_on = false;
};

uart uarts[4];
bool fifo_control = true; // 16550s; 8250s have none
uint8_t requesting = 0; // bit n: COM(n+1) requests its IRQ
uint64_t bytes_taken = 0; // read from the receive registers
std::vector<std::string> line_faults; // see uarts_take_line_faults

uint8_t lcr_of(const line_format& f) {
  uint8_t v = uint8_t(f.data_bits >= 5 && f.data_bits <= 8 ? f.data_bits - 5 : 8 - 5);
  if (f.stop_bits == 2) v |= lcr_two_stop_bits;
  switch (f.parity) {
    case 'O': v |= lcr_parity_enable; break;
    case 'E': v |= lcr_parity_enable | lcr_even_parity; break;
    case 'M': v |= lcr_parity_enable | lcr_stick_parity; break;
    case 'S': v |= lcr_parity_enable | lcr_even_parity | lcr_stick_parity; break;
    default: break;
  }
  return v;
}

line_format format_of(uint16_t divisor, uint8_t lcr) {
  line_format f;
  f.bps = divisor ? uart_clock_bps / divisor : 0;
  f.data_bits = uint8_t(5 + (lcr & lcr_word_length));
  f.stop_bits = (lcr & lcr_two_stop_bits) ? 2 : 1;
  // By the enable, even and stick bits (3..5).
  static const char parities[8] = {'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S'};
  f.parity = (lcr & lcr_parity_enable) ? parities[(lcr >> 3) & 7] : 'N';
  return f;
}

// Bits on the wire for one character: start, data, parity, stop.
int64_t character_ns(const uart& u) {
  if (!u.divisor) return 0;
  int bits = 1 + 5 + (u.lcr & lcr_word_length) + ((u.lcr & lcr_parity_enable) ? 1 : 0) +
             ((u.lcr & lcr_two_stop_bits) ? 2 : 1);
  return int64_t(bits) * 1000000000LL * u.divisor / uart_clock_bps;
}

void update_request(int index) {
  const uart& u = uarts[index];
  const bool on = u.data_ready && (u.ier & ier_received_data) && (u.mcr & mcr_out2);
  requesting = uint8_t(on ? requesting | 1u << index : requesting & ~(1u << index));
  // COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3.
  boundary.irq_lines = uint8_t(((requesting & 0x5) ? 1u << 4 : 0) | ((requesting & 0xA) ? 1u << 3 : 0));
  boundary.irq_requested = requesting != 0;
}

// The next byte the wire holds moves up once the register is free.
void take_next_input(int index) {
  uart& u = uarts[index];
  if (!u.data_ready && u.line && u.line->next_byte(u.receive_buffer)) {
    u.data_ready = true;
    update_request(index);
    machine_event();
  }
}

// Wire the UART to its host line on first use.  A line that cannot be had
// leaves the port without one.
[[gnu::noinline, gnu::cold]] void wire_now(int index) {
  uart& u = uarts[index];
  u.wired = true;
  std::string error;
  std::unique_ptr<host_line> host = machine_wire_line(index + 1, error);
  if (!host) {
    machine_note_wiring_failure(error);
    return;
  }
  u.line = std::make_unique<paced_line>(std::move(host));
  line_format f = u.line->initial_format();
  u.divisor = f.bps && f.bps <= uart_clock_bps ? uint16_t(uart_clock_bps / f.bps) : 0;
  u.lcr = lcr_of(f);
  u.applied_divisor = u.divisor;
  u.applied_format = u.lcr & lcr_format;
  u.line->set_format(f, character_ns(u));
}

void apply_format(uart& u) {
  if (u.lcr & lcr_divisor_latch) return; // still programming the divisor
  // A divisor of 0 that the program sets: no speed, as a socket has none
  // (a pty's label is not paced at, and input is held while the program is
  // behind).  Found as 0 (a pty faster than a divisor says), it is not.
  if (std::exchange(u.divisor_written, false) && u.divisor == 0 && u.line) u.line->take_as_speedless();
  uint8_t format = u.lcr & lcr_format;
  if (u.divisor == u.applied_divisor && format == u.applied_format) return;
  u.applied_divisor = u.divisor;
  u.applied_format = format;
  if (u.line) u.line->set_format(format_of(u.divisor, u.lcr), character_ns(u));
}

inline void wire(int index) {
  if (!uarts[index].wired) wire_now(index);
}

// The byte in the receive register and those that have come behind it, as
// many as the receive FIFO holds.
void empty_receive_fifo(int index) {
  uart& u = uarts[index];
  if (!u.data_ready) return;
  uint8_t dropped;
  int held = 1;
  while (held < receive_fifo_size && u.line && u.line->next_byte(dropped)) ++held;
  u.data_ready = false;
  update_request(index);
}

bool interrupt_open(int index) { return (requesting & (1u << index)) && pic_irq_open(uart_irqs[index]); }

} // namespace

namespace {

// One function per register and port, so that an access reaches its
// register in a few instructions (the receive interrupt makes three for
// every byte).
template <int index>
uint8_t data_in(uint16_t) {
  wire(index);
  uart& u = uarts[index];
  if (u.lcr & lcr_divisor_latch) return uint8_t(u.divisor);
  if (!u.data_ready) return u.receive_buffer;
  ++bytes_taken;
  const uint8_t byte = u.receive_buffer;
  // The next byte the wire holds moves up at once; only when there is none
  // does the register fall empty and the request drop.
  if (!u.line || !u.line->next_byte(u.receive_buffer)) {
    u.data_ready = false;
    update_request(index);
  }
  return byte;
}

template <int index>
uint8_t ier_in(uint16_t) {
  wire(index);
  const uart& u = uarts[index];
  return (u.lcr & lcr_divisor_latch) ? uint8_t(u.divisor >> 8) : u.ier;
}

template <int index>
uint8_t iir_in(uint16_t) {
  wire(index);
  const uint8_t fifos = uarts[index].fifos_on ? iir_fifos_on : 0;
  return uint8_t(fifos | (interrupt_open(index) ? iir_received_data : iir_no_interrupt));
}

template <int index>
uint8_t lcr_in(uint16_t) {
  wire(index);
  return uarts[index].lcr;
}

template <int index>
uint8_t mcr_in(uint16_t) {
  wire(index);
  return uarts[index].mcr;
}

template <int index>
uint8_t lsr_in(uint16_t) {
  wire(index);
  uart& u = uarts[index];
  uint8_t lsr = u.data_ready ? lsr_data_ready : 0;
  if (!u.line) return lsr | lsr_thr_empty | lsr_transmitter_empty;
  if (u.line->ready()) lsr |= u.line->wire_empty() ? lsr_thr_empty | lsr_transmitter_empty : lsr_thr_empty;
  return lsr;
}

template <int index>
uint8_t msr_in(uint16_t) {
  wire(index);
  const uart& u = uarts[index];
  const bool dcd = u.line && u.line->carrier() && !u.carrier_forced_off;
  return uint8_t((dcd ? msr_dcd : 0) | (u.line ? msr_dsr | msr_cts : 0));
}

template <int index>
uint8_t scratch_in(uint16_t) {
  wire(index);
  return uarts[index].scratch;
}

template <int index>
void data_out(uint16_t, uint8_t value) {
  wire(index);
  uart& u = uarts[index];
  if (!(u.lcr & lcr_divisor_latch)) {
    if (u.line) u.line->send(value);
    return;
  }
  u.divisor = uint16_t((u.divisor & 0xFF00) | value);
  u.divisor_written = true;
}

template <int index>
void ier_out(uint16_t, uint8_t value) {
  wire(index);
  uart& u = uarts[index];
  if (u.lcr & lcr_divisor_latch) {
    u.divisor = uint16_t((u.divisor & 0x00FF) | value << 8);
    u.divisor_written = true;
  } else {
    u.ier = value & ier_bits;
  }
  update_request(index);
}

template <int index>
void lcr_out(uint16_t, uint8_t value) {
  wire(index);
  uarts[index].lcr = value;
  apply_format(uarts[index]);
}

template <int index>
void mcr_out(uint16_t, uint8_t value) {
  wire(index);
  uart& u = uarts[index];
  u.mcr = value & mcr_bits;
  update_request(index);
  if (u.line) u.line->set_modem_lines(value & mcr_dtr, value & mcr_rts);
}

template <int index>
void scratch_out(uint16_t, uint8_t value) {
  wire(index);
  uarts[index].scratch = value;
}

template <int index>
void fcr_out(uint16_t, uint8_t value) {
  wire(index);
  uart& u = uarts[index];
  if (!fifo_control) return;
  const bool on = value & fcr_fifos_on;
  const bool emptied = u.fifos_on && !on;
  u.fifos_on = on;
  if (emptied || (on && (value & fcr_clear_receive))) empty_receive_fifo(index);
  if ((emptied || (on && (value & fcr_clear_transmit))) && u.line) u.line->discard_unsent();
}

template <int index>
void read_only_out(uint16_t, uint8_t) {
  wire(index);
}

template <int index>
void attach_uart() {
  const uint16_t base = uart_bases[index];
  ports_attach(uint16_t(base + reg_data), data_in<index>, data_out<index>);
  ports_attach(uint16_t(base + reg_ier), ier_in<index>, ier_out<index>);
  ports_attach(uint16_t(base + reg_iir), iir_in<index>, fcr_out<index>);
  ports_attach(uint16_t(base + reg_lcr), lcr_in<index>, lcr_out<index>);
  ports_attach(uint16_t(base + reg_mcr), mcr_in<index>, mcr_out<index>);
  ports_attach(uint16_t(base + reg_lsr), lsr_in<index>, read_only_out<index>);
  ports_attach(uint16_t(base + reg_msr), msr_in<index>, read_only_out<index>);
  ports_attach(uint16_t(base + reg_scratch), scratch_in<index>, scratch_out<index>);
}

} // namespace

void uarts_attach(bool with_fifos) {
  fifo_control = with_fifos;
  attach_uart<0>();
  attach_uart<1>();
  attach_uart<2>();
  attach_uart<3>();
}

void uart_set_divisor_and_format(int index, uint16_t divisor, uint8_t lcr) {
  uint16_t base = uart_bases[index];
  port_out(uint16_t(base + reg_lcr), lcr_divisor_latch);
  port_out(uint16_t(base + reg_data), uint8_t(divisor));
  port_out(uint16_t(base + reg_ier), uint8_t(divisor >> 8));
  port_out(uint16_t(base + reg_lcr), lcr);
}

uint64_t uarts_bytes_taken() { return bytes_taken; }

void uarts_look(const bool readable[4]) {
  for (int i = 0; i < 4; ++i) {
    uart& u = uarts[i];
    if (!u.line) continue;
    const bool had_carrier = u.line->carrier();
    if (readable[i]) u.line->look();
    if (u.line->carrier() != had_carrier) machine_event();
    take_next_input(i);
  }
}

int uarts_wait_fds(int fds[4]) {
  int count = 0;
  for (int i = 0; i < 4; ++i) {
    fds[i] = uarts[i].line ? uarts[i].line->wait_fd() : -1;
    if (uarts[i].line) ++count;
  }
  return count;
}

bool uarts_input_waiting() {
  for (auto& u : uarts)
    if (u.line && !u.data_ready && u.line->input_waiting()) return true;
  return false;
}

namespace {
// The earliest of a moment that each wired line may have (-1: none).
template <typename F>
int64_t earliest_of_lines(F moment) {
  int64_t next = -1;
  for (auto& u : uarts) {
    if (!u.line) continue;
    const int64_t t = moment(*u.line);
    if (t >= 0 && (next < 0 || t < next)) next = t;
  }
  return next;
}
} // namespace

int64_t uarts_gathered_at_ns() {
  return earliest_of_lines([](paced_line& line) { return line.gathered_at_ns(); });
}

int64_t uarts_next_input_ns() {
  return earliest_of_lines([](paced_line& line) { return line.host().next_input_ns(); });
}

void uarts_hand_over_batches() {
  for (auto& u : uarts)
    if (u.line && u.line->batch_waiting()) u.line->hand_over();
  boundary.batches_waiting = false;
}

int64_t uarts_take_ready_at_ns() {
  return earliest_of_lines([](paced_line& line) { return line.take_ready_at_ns(); });
}

void uarts_given(uint64_t counts[4]) {
  for (int i = 0; i < 4; ++i) counts[i] = uarts[i].line ? uarts[i].line->given() : 0;
}

void uarts_read_up_to(const uint64_t counts[4]) {
  for (int i = 0; i < 4; ++i)
    if (uarts[i].line) uarts[i].line->read_up_to(counts[i]);
}

void uarts_force_carrier_loss() {
  for (auto& u : uarts) u.carrier_forced_off = true;
  machine_event();
}

void uarts_reset() {
  for (auto& u : uarts) {
    if (u.line) {
      u.line->restore();
      const std::string fault = u.line->host().fault();
      if (!fault.empty()) line_faults.push_back("COM" + std::to_string(&u - uarts + 1) + ": " + fault);
    }
    u = uart{};
  }
  requesting = 0;
  boundary.irq_requested = false;
  boundary.irq_lines = 0;
  boundary.batches_waiting = false;
}

std::vector<std::string> uarts_take_line_faults() { return std::exchange(line_faults, {}); }

uint32_t machine_line_pace_bps(int com_number) {
  if (com_number < 1 || com_number > 4) return 0;
  const uart& u = uarts[com_number - 1];
  return u.line && u.line->paced_here() && u.divisor != 0 ? uart_clock_bps / u.divisor : 0;
}

bool machine_line_opened(int com_number) {
  return com_number >= 1 && com_number <= 4 && uarts[com_number - 1].line != nullptr;
}

void uarts_close_all() {
  for (auto& u : uarts)
    if (u.line) u.line->restore();
}
