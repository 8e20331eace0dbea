// BIOS services: serial initialisation, the tick count, the data area.
#include "platform/bios.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "platform/machine.h"
#include "platform/machine_internal.h"

namespace {
// Equipment byte: 80 x 25 colour as initial video mode (bits 4..5 = 10b), one
// floppy.  Enhanced adapter information: a VGA, active (bit 3 clear).
std::atomic<uint8_t> equipment_byte{0x21};
std::atomic<uint8_t> enhanced_info{0x60};

// A tick is 65536 / 1193180 s.  Counting in microseconds keeps the products
// within 64 bits over a whole day.
constexpr int64_t timer_hz = 1193180;
constexpr int64_t us_per_tick_numerator = 65536LL * 1000000LL;

int64_t tick_of_day_us(int64_t day_us) { return day_us * timer_hz / us_per_tick_numerator; }

// The time of day is read from the host's local clock once, then moved on
// by the monotonic clock: a daylight-saving change or a step of the wall
// clock neither ends every running deadline at once nor stretches them.
constexpr int64_t day_length_ns = 86400LL * 1000000000LL;
std::mutex anchor_mutex;
std::atomic<bool> anchored{false};
int64_t anchor_day_ns = 0, anchor_monotonic_ns = 0;

// Nanoseconds since local midnight at a monotonic moment, as the tick count
// counts them.
int64_t day_ns_at(host_clock& clock, int64_t monotonic_ns) {
  if (!anchored.load()) {
    std::lock_guard<std::mutex> hold(anchor_mutex);
    if (!anchored.load()) {
      anchor_monotonic_ns = clock.now_ns();
      int64_t day = clock.day_ns();
      anchor_day_ns = day < 0 ? 0 : day % day_length_ns;
      anchored = true;
    }
  }
  int64_t day = (anchor_day_ns + (monotonic_ns - anchor_monotonic_ns)) % day_length_ns;
  return day < 0 ? day + day_length_ns : day;
}

// The last tick read on this thread and the monotonic span in which it holds:
// most reads fall inside it and need only the rough clock.
struct tick_span {
  uint32_t tick = 0;
  int64_t from_ns = 0, until_ns = 0; // [from, until), processor time
  uint32_t anchoring = 0;
};
std::atomic<uint32_t> anchorings{0};
thread_local tick_span last_span;

uint32_t exact_tick(host_clock& clock, int64_t at_ns) {
  const int64_t day = day_ns_at(clock, at_ns);
  const int64_t tick = tick_of_day_us(day / 1000);
  const int64_t tick_start_us = (tick * us_per_tick_numerator + timer_hz - 1) / timer_hz;
  const int64_t edge_us = ((tick + 1) * us_per_tick_numerator + timer_hz - 1) / timer_hz;
  // The count goes back to 0 at midnight, which may come before the next edge.
  const int64_t until_day_ns = std::min(edge_us * 1000, day_length_ns);
  last_span = {uint32_t(tick), at_ns - (day - tick_start_us * 1000), at_ns + (until_day_ns - day),
               anchorings.load()};
  return uint32_t(tick);
}
} // namespace

void bios_reset() {
  anchored = false;
  ++anchorings;
}

void init_com_port(uint8_t index, uint8_t parameters) {
  static const uint16_t divisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12}; // 110 .. 9600
  uint16_t divisor = divisors[parameters >> 5];
  uint8_t lcr = parameters & 0x1F; // length, stop bits, parity as the LCR wants them
  uart_set_divisor_and_format(index & 3, divisor, lcr);
}

uint32_t tick_count() {
  // The processor reads the count at its own present, which may be ahead.
  // A reader that polls it for every byte mostly finds the same tick: when
  // the rough clock, however late, is still inside the last span, it is.
  host_clock& clock = machine_clock();
  const int64_t lead = processor_lead_ns();
  int64_t slack = 0;
  const int64_t rough = clock.rough_now_ns(slack) + lead;
  const tick_span& span = last_span;
  if (anchored.load() && span.anchoring == anchorings.load() && rough >= span.from_ns &&
      rough + slack < span.until_ns)
    return span.tick;
  return exact_tick(clock, clock.now_ns() + lead);
}

int64_t next_tick_edge_ns(host_clock& clock) {
  int64_t now = clock.now_ns();
  int64_t day = day_ns_at(clock, now);
  int64_t tick = tick_of_day_us(day / 1000);
  int64_t edge_us = ((tick + 1) * us_per_tick_numerator + timer_hz - 1) / timer_hz;
  return now + edge_us * 1000 - day;
}

uint32_t calendar_time() { return machine_clock().epoch_seconds(); }

uint8_t bios_data_byte(uint16_t offset) {
  if (offset == 0x10) return equipment_byte;
  if (offset == 0x87) return enhanced_info;
  return 0;
}

void bios_poke_data_byte(uint16_t offset, uint8_t value) {
  if (offset == 0x10) equipment_byte = value;
  if (offset == 0x87) enhanced_info = value;
}
