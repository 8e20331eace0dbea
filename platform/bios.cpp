// BIOS services: serial initialisation, the tick count, the data area.
#include "platform/bios.h"

#include <atomic>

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
} // namespace

void init_com_port(uint8_t index, uint8_t parameters) {
  static const uint16_t divisors[8] = {1047, 768, 384, 192, 96, 48, 24, 12}; // 110 .. 9600
  uint16_t divisor = divisors[parameters >> 5];
  uint8_t lcr = parameters & 0x1F; // length, stop bits, parity as the LCR wants them
  uart_set_divisor_and_format(index & 3, divisor, lcr);
}

uint32_t tick_count() {
  // The processor reads the count at its own present, which may be ahead.
  int64_t day = machine_clock().day_ns() + processor_lead_ns();
  if (day < 0) day = 0;
  return uint32_t(tick_of_day_us(day / 1000));
}

int64_t next_tick_edge_ns(host_clock& clock) {
  int64_t now = clock.now_ns();
  int64_t day = clock.day_ns();
  if (day < 0) day = 0;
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
