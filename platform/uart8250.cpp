// The 8250 UARTs of COM1..COM4, each wired to a host line on first use.
//
// Receive: a byte waits in the receive buffer register until the program
// reads it; only then is the next one taken from the host line.  While data
// is ready, IER's received-data interrupt is enabled, OUT2 is on and the 8259
// lets the IRQ through, the device thread enters the handler on the port's
// vector.
//
// Transmit: the transmit holding register reads empty only when the host can
// take a byte without a queue building up: on a line with no speed of its own
// (a pty, a socket) the UART paces bytes at the divisor latch's speed, with a
// lead of a few bytes, and on every line the host's own queue must be short.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/line_restore.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/ports.h"

namespace {

constexpr uint16_t uart_bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int uart_irqs[4] = {4, 3, 4, 3};
constexpr uint8_t irq0_vector = 8; // the 8259 as the BIOS programs it
constexpr uint32_t uart_clock_bps = 115200; // 1.8432 MHz / 16

// The registers, as offsets from the port's base.  With the divisor latch
// bit set, data and IER read and write the divisor's low and high byte.
constexpr uint16_t reg_data = 0; // receive buffer / transmit holding
constexpr uint16_t reg_ier = 1;  // interrupt enable
constexpr uint16_t reg_iir = 2;  // interrupt identification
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
// How far ahead of the wire a writer may run, and how far the wire must
// catch up before it is woken again: a writer sleeps once per 16 bytes, and
// a wake-up that comes late on a busy host still finds bytes on the wire
// (1.4 ms of them at 115200 bps).  Few enough that a pause meets little in
// flight.
constexpr int transmit_lead_bytes = 160;
constexpr int transmit_low_water_bytes = 48;
// Paced lines get their bytes a few at a time, not one system call each.
constexpr size_t transmit_batch_bytes = 128;
constexpr size_t paced_host_queue_bytes = 32; // bytes the host may hold unsent
// A line that takes no byte for 270 ticks is lost, as a modem that has hung
// up: the peer stopped reading (a pty, a TCP window that stays closed).
constexpr int64_t transmit_stall_limit_ns = 270LL * 65536 * 1000000000 / 1193180;
// While bytes stream in (at least half the line's speed since the last
// read), the device thread
// lets this many byte-times of them gather in the host's buffer before it
// takes them, as a receive FIFO would: one wake-up of each thread per
// gathering instead of one per few bytes the host hands over.  Few enough
// that the ring's b_xoff margin holds them; a lone frame (an answer, a
// b_xoff) is taken at once.
constexpr int64_t gather_bytes = 96;
// At most this many bytes go to the receive handler in one hold of the CPU
// lock, so the main line is never kept out for long (a few microseconds).
constexpr int receive_burst_bytes = 64;
// With no speed, input comes in 4 KiB at a time and the main line reads on
// meanwhile: longer holds, fewer rounds of both threads.
constexpr int unpaced_burst_bytes = 512;
constexpr int64_t gather_limit_ns = 20'000'000;
// On a line with no speed nothing paces what comes in but the program
// itself: the device takes no more from the host while the program is this
// far behind, and the host's queues (a socket's window) hold the rest.  Well
// below the ring's b_xoff mark, so the ring never overflows.
constexpr uint64_t unpaced_receive_window = 8192;
// How often a UART that holds input back looks again at the program.
constexpr auto held_back_poll = std::chrono::microseconds(500);

// Held for a few register accesses, or one host call: spinning briefly
// costs less than a futex.  A holder that does not let go soon (it is not
// running, or it puts its line back, which waits for the last bytes) is
// waited for by yielding, then by sleeping.
class uart_lock {
 public:
  void lock() {
    for (int spins = 0; !try_lock(); ++spins) {
      if (spins < 1000) cpu_relax();
      else if (spins < 1100) std::this_thread::yield();
      else std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  bool try_lock() {
    return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire);
  }
  void unlock() { held_.store(false, std::memory_order_release); }
 private:
  std::atomic<bool> held_{false};
};

struct uart {
  uart_lock lock;
  // Set once the line is in place; read without the mutex by the wiring.
  std::atomic<bool> wired{false};
  std::unique_ptr<host_line> line;
  uint8_t receive_buffer = 0;
  std::atomic<bool> data_ready{false};
  uint8_t ier = 0, lcr = lcr_8_bits, mcr = 0, scratch = 0;
  uint16_t divisor = reset_divisor;
  uint16_t applied_divisor = 0;
  uint8_t applied_format = 0xFF;
  bool paced = false;
  bool speedless = false; // the line has no speed of its own (a socket, a pipe)
  bool divisor_written = false; // since the divisor latch was last closed
  int64_t wire_free_ns = 0;   // when the last byte written has left the wire
  int64_t transmit_wake_ns = -1;
  std::vector<uint8_t> transmit_batch;
  // At least what the host holds unsent: what it said last, plus what was
  // written since.  Asking the host is a system call, made only when this
  // bound reaches the limit.
  size_t host_queue_bound = 0;
  size_t host_queue_limit = 32;  // bytes the host may hold unsent
  size_t batch_limit = 128;      // bytes handed over in one write
  std::array<uint8_t, 4096> input{};
  size_t input_at = 0, input_end = 0;
  bool streaming = false; // input comes at more than half the line's speed
  // Bytes the program took from the receive buffer, and where it stood when
  // its ring was last seen empty: that many taken, that many ring reads.
  std::atomic<uint64_t> handed_over{0};
  uint64_t read_all_of = 0;
  uint64_t clears_base = 0;
  bool held_back = false;
  int64_t last_input_ns = 0;
  std::atomic<bool> carrier{false};
  int carrier_skips = 0;
  bool carrier_forced_off = false;
  int64_t transmit_held_since_ns = -1; // the host's queue full since then
  bool transmit_lost = false;          // then carrier down, bytes dropped whole
};

uart uarts[4];
std::atomic<bool> any_held_back{false};
// Some UART holds bytes the main line wrote that no full batch took yet.
std::atomic<bool> batch_waiting{false};
std::vector<std::string> line_faults; // see uarts_take_line_faults
// Serialises wiring; never taken with a UART's lock held, and no UART's
// mutex is held while a line is being opened (a listener may wait for long).
std::mutex wiring_mutex;
std::mutex wake_mutex;
std::condition_variable wake_devices;
bool wake_pending = false;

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

// A line the UART would pace but whose divisor gives no speed to pace it at.
bool unpaced(const uart& u) { return u.paced && u.divisor == 0; }

// A line with a speed is paced here and needs only a small queue; one with
// none goes as fast as the host takes bytes, in batches the line chooses.
void choose_queue_limits(uart& u) {
  const bool speed_free = unpaced(u);
  u.host_queue_limit = speed_free ? u.line->unpaced_queue_bytes() : paced_host_queue_bytes;
  u.batch_limit = speed_free ? std::max(u.host_queue_limit, transmit_batch_bytes) : transmit_batch_bytes;
}

// Wire the UART to its host line on first use; a line that cannot be had
// ends the run before anything is sent.  The line is opened with no UART
// lock held: the open may wait (for a caller) and may end the program.
void wire(int index, uart& u) {
  if (u.wired.load()) return;
  std::lock_guard<std::mutex> wiring(wiring_mutex);
  if (u.wired.load()) return;
  std::string error;
  std::unique_ptr<host_line> line = machine_wire_line(index + 1, error);
  if (!line) machine_fail(error);
  line_format f = line->initial_format();
  bool paced = !line->paced_by_host();
  bool carrier = line->carrier();
  std::lock_guard<uart_lock> hold(u.lock);
  u.line = std::move(line);
  u.divisor = f.bps && f.bps <= uart_clock_bps ? uint16_t(uart_clock_bps / f.bps) : 0;
  u.lcr = lcr_of(f);
  u.applied_divisor = u.divisor;
  u.applied_format = u.lcr & lcr_format;
  u.paced = paced;
  u.speedless = f.bps == 0;
  u.carrier = carrier;
  // The receive window counts from here (the counts run on across runs in
  // one process, as tests make them).
  u.read_all_of = u.handed_over.load();
  u.clears_base = cpu_main_line_clears();
  choose_queue_limits(u);
  u.wired = true;
}

void apply_format(uart& u) {
  if (u.lcr & lcr_divisor_latch) return; // still programming the divisor
  // A divisor of 0 that the program sets: no speed, as a socket has none
  // (a pty's label is not paced at, and input is held while the program is
  // behind).  Found as 0 (a pty faster than a divisor says), it is not.
  if (std::exchange(u.divisor_written, false) && u.divisor == 0) u.speedless = true;
  uint8_t format = u.lcr & lcr_format;
  if (u.divisor == u.applied_divisor && format == u.applied_format) return;
  u.applied_divisor = u.divisor;
  u.applied_format = format;
  u.line->set_format(format_of(u.divisor, u.lcr));
  choose_queue_limits(u);
}

void write_to_host(uart& u, const uint8_t* bytes, size_t n) {
  u.line->write(bytes, n);
  u.host_queue_bound += n;
}

void send_batch(uart& u) {
  if (u.transmit_batch.empty()) return;
  write_to_host(u, u.transmit_batch.data(), u.transmit_batch.size());
  u.transmit_batch.clear();
}

bool host_queue_short(uart& u) {
  if (u.host_queue_bound < u.host_queue_limit) return true;
  u.host_queue_bound = u.line->output_pending();
  return u.host_queue_bound < u.host_queue_limit;
}

// The clock is read only where the answer depends on it: a line with no
// speed has no pacing, and a short host queue needs no stall watch.
bool transmitter_ready(uart& u) {
  const int64_t character = character_ns(u);
  const bool timed = u.paced && character > 0;
  const int64_t now = timed ? machine_clock().now_ns() : 0;
  if (timed && u.wire_free_ns - now > transmit_lead_bytes * character) {
    u.transmit_wake_ns = u.wire_free_ns - transmit_low_water_bytes * character;
    send_batch(u); // the writer is about to wait: what it wrote goes now
    return false;
  }
  if (u.transmit_lost) return true;
  if (!host_queue_short(u)) {
    const int64_t held_at = timed ? now : machine_clock().now_ns();
    if (u.transmit_held_since_ns < 0) u.transmit_held_since_ns = held_at;
    if (held_at - u.transmit_held_since_ns >= transmit_stall_limit_ns) {
      u.transmit_lost = true;
      machine_event();
      return true;
    }
    u.transmit_wake_ns = held_at + std::max<int64_t>(character, 200000);
    return false;
  }
  u.transmit_held_since_ns = -1;
  return true;
}

void transmit(uart& u, uint8_t byte) {
  if (u.transmit_lost) return; // a lost line takes nothing
  host_clock& clock = machine_clock();
  const int64_t character = character_ns(u);
  if (u.paced && character > 0) u.wire_free_ns = std::max(u.wire_free_ns, clock.now_ns()) + character;
  // Batches save system calls on a real host; on a controlled clock (tests)
  // a scripted peer sees each byte the moment it is written.
  if (!u.paced || machine_clock_controlled()) {
    write_to_host(u, &byte, 1);
    return;
  }
  u.transmit_batch.push_back(byte);
  if (u.transmit_batch.size() >= u.batch_limit) send_batch(u);
  else if (!batch_waiting.load(std::memory_order_relaxed)) batch_waiting.store(true, std::memory_order_relaxed);
}

void note_input_rate(uart& u) {
  int64_t now = machine_clock().now_ns();
  u.streaming = int64_t(u.input_end) * character_ns(u) * 2 >= now - u.last_input_ns;
  u.last_input_ns = now;
}

bool interrupt_open(int index, const uart& u) {
  return u.data_ready && (u.ier & ier_received_data) && (u.mcr & mcr_out2) &&
         pic_irq_open(uart_irqs[index]);
}

// Whether the program reads its ring too far behind what it was given, on a
// line with no speed (one that only runs faster than a divisor can say, a
// pty at 921600, has a rate: there b_xoff does the pausing, as on the PC).
// Each ring read turns interrupts off once, so the count of those since the
// ring was last seen empty is what it has read since; a few other places
// turn them off too, which only makes the estimate of what the ring holds
// low by those few.
bool program_behind(uart& u) {
  if (!u.speedless || !unpaced(u)) return false;
  const uint64_t given = u.handed_over.load(std::memory_order_relaxed) - u.read_all_of;
  const uint64_t read = cpu_main_line_clears() - u.clears_base;
  const bool behind = given > read && given - read >= unpaced_receive_window;
  if (behind != u.held_back) {
    u.held_back = behind;
    if (behind) any_held_back = true;
  }
  return behind;
}

// The next byte the host has already handed over goes to the receive
// buffer once the program has read the last one.
bool take_next_input(uart& u) {
  if (u.data_ready || u.input_at == u.input_end || program_behind(u)) return false;
  u.receive_buffer = u.input[u.input_at++];
  u.data_ready.store(true, std::memory_order_release);
  return true;
}

// Asked again under the CPU lock, just before the handler is entered: the
// main line may have closed the gate (IER, OUT2, the mask) in the meantime.
// Between handler runs of one burst it also moves the next byte up, as a
// receive FIFO would: bytes that came together are taken in one hold of the
// CPU lock instead of a round of both threads each.
bool still_open(int index) {
  uart& u = uarts[index];
  std::lock_guard<uart_lock> hold(u.lock);
  if (!u.wired) return false;
  take_next_input(u);
  if (!interrupt_open(index, u)) return false;
  pic_set_in_service(uart_irqs[index]);
  return true;
}

uint8_t vector_of(int index) { return uint8_t(irq0_vector + uart_irqs[index]); }

} // namespace

int uart_for_port(uint16_t port) {
  for (int i = 0; i < 4; ++i)
    if (port >= uart_bases[i] && port < uart_bases[i] + register_count) return i;
  return -1;
}

uint8_t uart_port_in(int index, uint16_t port) {
  uart& u = uarts[index];
  wire(index, u);
  std::unique_lock<uart_lock> hold(u.lock);
  bool dlab = u.lcr & lcr_divisor_latch;
  switch (port - uart_bases[index]) {
    case reg_data:
      if (dlab) return uint8_t(u.divisor);
      if (u.data_ready) {
        uint8_t byte = u.receive_buffer;
        u.data_ready.store(false, std::memory_order_release);
        // Changed only under the UART's lock; read without it.
        u.handed_over.store(u.handed_over.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        hold.unlock();
        uarts_wake(); // the next byte may come in
        return byte;
      }
      return u.receive_buffer;
    case reg_ier: return dlab ? uint8_t(u.divisor >> 8) : u.ier;
    case reg_iir: return interrupt_open(index, u) ? iir_received_data : iir_no_interrupt;
    case reg_lcr: return u.lcr;
    case reg_mcr: return u.mcr;
    case reg_lsr: {
      uint8_t lsr = u.data_ready ? lsr_data_ready : 0;
      if (transmitter_ready(u)) lsr |= lsr_thr_empty | lsr_transmitter_empty;
      return lsr;
    }
    case reg_msr: {
      bool dcd = u.carrier && !u.carrier_forced_off && !u.transmit_lost;
      return uint8_t((dcd ? msr_dcd : 0) | msr_dsr | msr_cts);
    }
    default: return u.scratch;
  }
}

void uart_port_out(int index, uint16_t port, uint8_t value) {
  uart& u = uarts[index];
  wire(index, u);
  std::unique_lock<uart_lock> hold(u.lock);
  bool dlab = u.lcr & lcr_divisor_latch;
  switch (port - uart_bases[index]) {
    case reg_data:
      if (!dlab) {
        transmit(u, value);
        break;
      }
      u.divisor = uint16_t((u.divisor & 0xFF00) | value);
      u.divisor_written = true;
      break;
    case reg_ier:
      if (!dlab) {
        u.ier = value & ier_bits;
        break;
      }
      u.divisor = uint16_t((u.divisor & 0x00FF) | value << 8);
      u.divisor_written = true;
      break;
    case reg_lcr:
      u.lcr = value;
      apply_format(u);
      break;
    case reg_mcr:
      u.mcr = value & mcr_bits;
      u.line->set_modem_lines(value & mcr_dtr, value & mcr_rts);
      break;
    case reg_scratch: u.scratch = value; break;
    default: break;
  }
  hold.unlock();
  // A byte written waits for no device; a register change may open or
  // close the interrupt's way (IER, MCR) or change the line.
  if (port - uart_bases[index] != reg_data || dlab) uarts_wake();
}

void uart_set_divisor_and_format(int index, uint16_t divisor, uint8_t lcr) {
  uint16_t base = uart_bases[index];
  port_out(uint16_t(base + reg_lcr), lcr_divisor_latch);
  port_out(uint16_t(base + reg_data), uint8_t(divisor));
  port_out(uint16_t(base + reg_ier), uint8_t(divisor >> 8));
  port_out(uint16_t(base + reg_lcr), lcr);
}

bool uarts_service() {
  bool did = false;
  for (int i = 0; i < 4; ++i) {
    uart& u = uarts[i];
    std::unique_lock<uart_lock> hold(u.lock);
    if (!u.wired) continue;
    // On a serial port the carrier is a system call: while bytes stream in,
    // look at it once per 64 bytes (a few ms), otherwise every time round.
    if (u.input_at == u.input_end || ++u.carrier_skips >= 64) {
      u.carrier_skips = 0;
      bool up = u.line->carrier();
      if (up != u.carrier.load()) {
        u.carrier = up;
        machine_event();
      }
    }
    if (!u.data_ready) {
      if (u.input_at == u.input_end) {
        u.input_at = 0;
        u.input_end = u.line->read_some(u.input.data(), u.input.size());
        if (u.input_end > 0) note_input_rate(u);
      }
      if (take_next_input(u)) did = true;
    }
    if (interrupt_open(i, u)) {
      // Tests on a controlled clock see each byte delivered on its own.
      int burst = machine_clock_controlled() ? 1 : unpaced(u) ? unpaced_burst_bytes : receive_burst_bytes;
      hold.unlock();
      if (run_interrupt(vector_of(i), still_open, i, burst)) did = true;
    }
  }
  return did;
}

int64_t uarts_gather_ns() {
  if (machine_clock().controlled()) return 0; // tests: input is delivered as it is due
  int64_t longest = 0;
  for (auto& u : uarts) {
    std::lock_guard<uart_lock> hold(u.lock);
    if (!u.wired || !(u.ier & 0x01) || !u.streaming) continue;
    longest = std::max(longest, std::min(gather_limit_ns, gather_bytes * character_ns(u)));
  }
  return longest;
}

void uarts_wait(int timeout_ms) {
  // Wait on the first wired line whose receive buffer is free; otherwise for
  // a register change, or for the program to read on where a UART holds
  // input back for it.
  if (any_held_back.load()) {
    {
      std::unique_lock<std::mutex> hold(wake_mutex);
      wake_devices.wait_for(hold, held_back_poll, [] { return wake_pending; });
      wake_pending = false;
    }
    bool still = false;
    for (auto& u : uarts) {
      std::lock_guard<uart_lock> uart_hold(u.lock);
      still = still || u.held_back;
    }
    any_held_back = still;
    return;
  }
  for (auto& u : uarts) {
    std::unique_lock<uart_lock> hold(u.lock);
    if (u.wired && !u.data_ready && u.input_at == u.input_end) {
      host_line* line = u.line.get();
      hold.unlock();
      line->wait_input(timeout_ms);
      return;
    }
  }
  std::unique_lock<std::mutex> hold(wake_mutex);
  wake_devices.wait_for(hold, std::chrono::milliseconds(timeout_ms), [] { return wake_pending; });
  wake_pending = false;
}

void uarts_handed_over(uint64_t counts[4]) {
  for (int i = 0; i < 4; ++i) counts[i] = uarts[i].handed_over.load(); // before the ring is looked at
}

void uarts_input_read(const input_mark& mark) {
  for (int i = 0; i < 4; ++i) {
    uart& u = uarts[i];
    std::lock_guard<uart_lock> hold(u.lock);
    if (mark.handed_over[i] < u.read_all_of) continue; // a reset came between
    u.read_all_of = mark.handed_over[i];
    u.clears_base = mark.clears;
  }
}

void uarts_main_line_idle() {
  if (any_held_back.load()) uarts_wake();
}

void uarts_wake() {
  // A handler's register accesses need no wake-up: the device thread runs it
  // and looks at every register again before it waits.
  if (cpu_in_handler()) return;
  {
    std::lock_guard<std::mutex> hold(wake_mutex);
    wake_pending = true;
  }
  wake_devices.notify_all();
}

bool uarts_busy() {
  for (int i = 0; i < 4; ++i) {
    uart& u = uarts[i];
    std::lock_guard<uart_lock> hold(u.lock);
    if (!u.wired) continue;
    // A carrier change the device thread has not yet seen (the modem status
    // the program reads is the device thread's view of the line).
    if (u.line->carrier() != u.carrier.load()) return true;
    // Only input the device thread can hand over by itself counts: with the
    // IRQ still in service after its handler returned, the next delivery
    // waits for the program's end-of-interrupt.  (A handler that is running
    // is seen by the CPU, which counts it as a delivery under way.)
    bool can_deliver = (u.ier & ier_received_data) && (u.mcr & mcr_out2) && pic_irq_open(uart_irqs[i]);
    if (!can_deliver) continue;
    if (u.data_ready) return true;
    if (program_behind(u)) continue; // held back until the program reads on
    if (u.input_at < u.input_end || u.line->has_input()) return true;
  }
  return false;
}

int64_t uarts_next_input_ns() {
  int64_t next = -1;
  for (auto& u : uarts) {
    std::lock_guard<uart_lock> hold(u.lock);
    if (!u.wired) continue;
    int64_t t = u.line->next_input_ns();
    if (t >= 0 && (next < 0 || t < next)) next = t;
  }
  return next;
}

void uarts_send_batches() {
  // A plain look first: the flag is asked for every ring read.
  if (!batch_waiting.load(std::memory_order_relaxed) || !batch_waiting.exchange(false)) return;
  for (auto& u : uarts) {
    std::lock_guard<uart_lock> hold(u.lock);
    if (u.wired) send_batch(u);
  }
}

int64_t uarts_transmit_wake_ns() {
  int64_t next = -1;
  for (auto& u : uarts) {
    std::lock_guard<uart_lock> hold(u.lock);
    if (u.transmit_wake_ns >= 0 && (next < 0 || u.transmit_wake_ns < next)) next = u.transmit_wake_ns;
    u.transmit_wake_ns = -1;
  }
  return next;
}

void uarts_force_carrier_loss() {
  for (auto& u : uarts) {
    std::lock_guard<uart_lock> hold(u.lock);
    u.carrier_forced_off = true;
  }
  machine_event();
}

void uarts_reset() {
  for (auto& u : uarts) {
    std::lock_guard<uart_lock> hold(u.lock);
    if (u.line) {
      send_batch(u);
      u.line->restore();
      const std::string fault = u.line->fault();
      if (!fault.empty()) line_faults.push_back("COM" + std::to_string(&u - uarts + 1) + ": " + fault);
    }
    u.line.reset();
    u.wired = false;
    u.data_ready = false;
    u.ier = 0;
    u.lcr = lcr_8_bits;
    u.mcr = 0;
    u.divisor = reset_divisor;
    u.divisor_written = false;
    u.input_at = u.input_end = 0;
    u.streaming = false;
    u.last_input_ns = 0;
    u.handed_over = 0;
    u.read_all_of = u.clears_base = 0;
    u.held_back = false;
    any_held_back = false;
    u.wire_free_ns = 0;
    u.transmit_wake_ns = -1;
    u.host_queue_bound = 0;
    u.carrier_forced_off = false;
    u.transmit_held_since_ns = -1;
    u.transmit_lost = false;
  }
}

std::vector<std::string> uarts_take_line_faults() { return std::exchange(line_faults, {}); }

uint32_t machine_line_pace_bps(int com_number) {
  if (com_number < 1 || com_number > 4) return 0;
  uart& u = uarts[com_number - 1];
  if (!u.wired.load()) return 0;
  std::lock_guard<uart_lock> hold(u.lock);
  return u.paced && u.divisor != 0 ? uart_clock_bps / u.divisor : 0;
}

void uarts_close_all() {
  // On the way out: a UART that another thread holds keeps its bytes, and
  // its line is put back from the restore record.  The exit paths call this
  // holding no UART lock themselves (wiring opens its line outside the lock).
  for (auto& u : uarts) {
    std::unique_lock<uart_lock> hold(u.lock, std::try_to_lock);
    if (hold.owns_lock() && u.line) {
      send_batch(u);
      u.line->restore();
    }
  }
  restore_recorded_lines();
}
