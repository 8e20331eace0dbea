// The receive interrupt and its ring, timed byte reads with the carrier test,
// polled byte writes.
#include "serial/serial_line.h"

#include <algorithm>
#include <iterator>

#include "platform/cpu.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "serial/fifo_control.h"
#include "serial/ticks.h"

uint8_t rx_ring[rx_ring_size];
std::atomic<uint16_t> rx_head{0};
std::atomic<uint16_t> rx_tail{0};
std::atomic<int16_t> rx_count{0};
std::atomic<uint8_t> xoff_sent{0};
std::atomic<uint16_t> xoff_requests{0};
std::atomic<uint16_t> rx_overruns{0};
std::atomic<uint16_t> rx_overrun_at{0};
uint8_t last_byte = 0;
uint32_t line_bps = 0;
void (*read_wait_hook)() = nullptr;

uint32_t deadline_start = 0;
uint16_t deadline_ticks = 0;

namespace {

constexpr uint16_t pic_command = 0x20;
constexpr uint8_t end_of_interrupt = 0x20;
constexpr uint8_t lsr_data_ready = 0x01;
constexpr uint8_t lsr_thr_empty = 0x20; // transmit holding register empty
constexpr uint8_t lsr_transmitter_empty = 0x40; // and everything written has left
constexpr uint8_t msr_carrier = 0x80;
// A line that never stays silent long enough ends the quiet wait after this.
constexpr uint32_t quiet_wait_limit = 810;

uint16_t next_index(uint16_t index) { return uint16_t((index + 1) % rx_ring_size); }

void at_safe_point() {
  if (read_wait_hook) read_wait_hook();
}

} // namespace

// Entered with interrupts disabled; one byte per interrupt.  It never sends
// anything itself: a byte dropped under xoff_sent becomes one request that
// the main line answers at a safe point.
void rx_interrupt() {
  if (port_in(current_port.lsr) & lsr_data_ready) {
    const uint8_t byte = port_in(current_port.data);
    if (xoff_sent.load()) {
      xoff_requests.fetch_add(1);
    } else if (next_index(rx_head.load()) == rx_tail.load()) {
      // Full: storing would overwrite an unread byte and make the ring read
      // as empty.  The byte is lost and counted, for the reader to ask for it
      // again.
      count_overrun();
    } else {
      const uint16_t head = rx_head.load();
      rx_ring[head] = byte;
      rx_head.store(next_index(head), std::memory_order_release);
      // Both sides change the count only with interrupts off (here inside
      // the handler): no locked increment is needed.
      rx_count.store(int16_t(rx_count.load(std::memory_order_relaxed) + 1), std::memory_order_relaxed);
    }
  }
  port_out(pic_command, end_of_interrupt);
}

void count_overrun() {
  const uint16_t lost = rx_overruns.load();
  if (lost == 0) rx_overrun_at.store(rx_head.load());
  if (lost != UINT16_MAX) rx_overruns.store(uint16_t(lost + 1));
}

void serial_reset() {
  std::fill(std::begin(rx_ring), std::end(rx_ring), uint8_t(0));
  rx_head = 0;
  rx_tail = 0;
  rx_count = 0;
  xoff_sent = 0;
  xoff_requests = 0;
  rx_overruns = 0;
  rx_overrun_at = 0;
  last_byte = 0;
  line_bps = 0;
  deadline_start = 0;
  deadline_ticks = 0;
  read_wait_hook = nullptr;
  delay_factor = 0;
  select_port(0);
}

bool carrier_present() { return (port_in(current_port.msr) & msr_carrier) != 0; }

int16_t read_byte(uint16_t ticks) {
  at_safe_point();
  if (ticks != 0) {
    deadline_start = tick_count();
    deadline_ticks = ticks;
  }
  for (;;) {
    // A byte in the ring is delivered whatever the deadline and the carrier.
    // The mark of what the ring was given costs a look at every port's
    // counts: it is taken only when the ring looks empty, and before the
    // ring is looked at again, so a byte that comes in between is not missed.
    input_mark mark{};
    if (rx_head.load() == rx_tail.load()) mark = cpu_input_mark();
    if (rx_head.load() != rx_tail.load()) {
      interrupts_off();
      const uint16_t tail = rx_tail.load();
      last_byte = rx_ring[tail];
      rx_tail.store(next_index(tail), std::memory_order_release);
      const int16_t count = rx_count.load(std::memory_order_relaxed);
      if (count != 0) rx_count.store(int16_t(count - 1), std::memory_order_relaxed);
      interrupts_on();
      return 0;
    }
    if (uint16_t(ticks_since(deadline_start)) >= deadline_ticks) return -1;
    // A carrier drop shorter than one grace wait goes unnoticed.
    if (!carrier_present()) {
      wait_ticks(1);
      if (!carrier_present()) return -1;
    }
    // The user gives up: the wait ends now, and the caller takes the key.
    if (escape_waiting()) return -1;
    at_safe_point();
    cpu_wait_input(mark);
  }
}

void write_byte(uint8_t byte) {
  while (!(port_in(current_port.lsr) & lsr_thr_empty)) cpu_idle();
  port_out(current_port.data, byte);
}

bool transmitter_empty() { return (port_in(current_port.lsr) & lsr_transmitter_empty) != 0; }

void discard_unsent() {
  port_out(uint16_t(current_port.data + fcr_offset), fcr_fifos_on | fcr_clear_transmit);
}

void wait_line_quiet(int32_t ticks) {
  uint32_t begun = tick_count();
  for (;;) {
    // Drop what has come; rx_count keeps counting it.
    interrupts_off();
    rx_tail.store(rx_head.load());
    interrupts_on();
    if (ticks_since(begun) >= quiet_wait_limit) return;
    uint32_t start = tick_count();
    for (;;) {
      const input_mark mark = cpu_input_mark();
      if (rx_head.load() != rx_tail.load()) break;
      if (int32_t(ticks_since(start)) > ticks) return;
      cpu_wait_input(mark);
    }
  }
}

void flush_rx() {
  interrupts_off();
  rx_tail.store(rx_head.load());
  rx_count.store(0);
  rx_overruns.store(0); // what was lost went with what is dropped here
  interrupts_on();
}
