// BIOS services: serial initialisation, the tick count, the data area.
#include "platform/bios.h"

#include <algorithm>
#include <ctime>

#include "platform/machine.h"
#include "platform/machine_internal.h"

namespace {
// Equipment byte: 80 x 25 colour as initial video mode (bits 4..5 = 10b), one
// floppy.  Enhanced adapter information: a VGA, active (bit 3 clear).
uint8_t equipment_byte = 0x21;
uint8_t enhanced_info = 0x60;

// A tick is 65536 / 1193180 s.  Counting in microseconds keeps the products
// within 64 bits over a whole day.
constexpr int64_t timer_hz = 1193180;
constexpr int64_t us_per_tick_numerator = 65536LL * 1000000LL;

int64_t tick_of_day_us(int64_t day_us) { return day_us * timer_hz / us_per_tick_numerator; }

// The time of day is read from the host's local clock once, then moved on
// by the monotonic clock: a daylight-saving change or a step of the wall
// clock neither ends every running deadline at once nor stretches them.
constexpr int64_t day_length_ns = 86400LL * 1000000000LL;
bool anchored = false;
int64_t anchor_day_ns = 0, anchor_monotonic_ns = 0;

// Nanoseconds since local midnight at a monotonic moment, as the tick count
// counts them.
int64_t day_ns_at(host_clock& clock, int64_t monotonic_ns) {
  if (!anchored) {
    anchor_monotonic_ns = clock.now_ns();
    int64_t day = clock.day_ns();
    anchor_day_ns = day < 0 ? 0 : day % day_length_ns;
    anchored = true;
  }
  int64_t day = (anchor_day_ns + (monotonic_ns - anchor_monotonic_ns)) % day_length_ns;
  return day < 0 ? day + day_length_ns : day;
}

// The last tick read and the monotonic span in which it holds: most reads
// fall inside it and need only the rough clock.
struct tick_span {
  uint32_t tick = 0;
  int64_t from_ns = 0, until_ns = 0; // [from, until), processor time
  uint32_t anchoring = 0;
};
uint32_t anchorings = 0;
tick_span last_span;
// On the real clock, the span as the coarse clock sees it: a coarse reading
// in [coarse_from, coarse_until) is inside it whatever the coarse clock's
// lag.  Empty until a span is taken on the real clock.
int64_t coarse_from_ns = 1, coarse_until_ns = 0;

uint32_t exact_tick(host_clock& clock, int64_t at_ns) {
  const int64_t day = day_ns_at(clock, at_ns);
  const int64_t tick = tick_of_day_us(day / 1000);
  const int64_t tick_start_us = (tick * us_per_tick_numerator + timer_hz - 1) / timer_hz;
  const int64_t edge_us = ((tick + 1) * us_per_tick_numerator + timer_hz - 1) / timer_hz;
  // The count goes back to 0 at midnight, which may come before the next edge.
  const int64_t until_day_ns = std::min(edge_us * 1000, day_length_ns);
  last_span = {uint32_t(tick), at_ns - (day - tick_start_us * 1000), at_ns + (until_day_ns - day),
               anchorings};
  const int64_t slack = real_clock_coarse_slack_ns();
  const bool coarse = &clock == &real_host_clock() && slack > 0;
  coarse_from_ns = coarse ? last_span.from_ns : 1;
  coarse_until_ns = coarse ? last_span.until_ns - slack : 0;
  return uint32_t(tick);
}

// A reader that polls the count for every byte reads the real clock once per
// so many reads only: the count it gets is at most that many reads late, and
// never later than the last look at the host (at most a millisecond of a
// busy program's time), idle step or move of the processor's time.  A
// controlled clock (a test's) is read every time: the test may move it.
constexpr int reads_per_clock_reading = 256;
int reads_between_clock_readings = 1;

uint32_t read_tick() {
  // A reader mostly finds the same tick: when the rough clock, however
  // late, is still inside the last span, it is.  On the real clock that look
  // is one coarse clock reading.
  if (!boundary.processor_ahead) {
    timespec coarse;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse);
    const int64_t rough = int64_t(coarse.tv_sec) * 1000000000LL + coarse.tv_nsec;
    if (rough >= coarse_from_ns && rough < coarse_until_ns) return last_span.tick;
  }
  // The processor reads the count at its own present, which may be ahead.
  host_clock& clock = machine_clock();
  const int64_t lead = boundary.processor_ahead ? processor_lead_ns() : 0;
  int64_t slack = 0;
  const int64_t rough = clock.rough_now_ns(slack) + lead;
  const tick_span& span = last_span;
  if (anchored && span.anchoring == anchorings && rough >= span.from_ns &&
      rough + slack < span.until_ns)
    return span.tick;
  return exact_tick(clock, clock.now_ns() + lead);
}
} // namespace

void bios_time_moved() { bios_last_tick.reads_left = 0; }

void bios_reset() {
  anchored = false;
  ++anchorings;
  bios_last_tick.reads_left = 0;
  reads_between_clock_readings = machine_clock().controlled() ? 1 : reads_per_clock_reading;
  coarse_from_ns = 1;
  coarse_until_ns = 0;
}

void init_com_port(uint8_t index, uint8_t parameters) {
  static const uint16_t divisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12}; // 110 .. 9600
  uint16_t divisor = divisors[parameters >> 5];
  uint8_t lcr = parameters & 0x1F; // length, stop bits, parity as the LCR wants them
  uart_set_divisor_and_format(index & 3, divisor, lcr);
}

bios_tick_reading bios_last_tick;

uint32_t tick_count_from_clock() {
  bios_last_tick.reads_left = reads_between_clock_readings;
  return bios_last_tick.tick = read_tick();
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
