// The BIOS tick clock, whole-tick waits, the 10 ms delay loop calibrated
// against the ticks, and speaker tones on timer channel 2.
#include "serial/ticks.h"

#include <algorithm>

#include "platform/cpu.h"
#include "platform/ports.h"

uint16_t delay_factor = 0;

namespace {

constexpr uint16_t timer2_data = 0x42;
constexpr uint16_t timer_mode = 0x43;
constexpr uint16_t speaker_port = 0x61;
constexpr uint8_t timer2_square_wave = 0xB6; // channel 2, low then high byte, mode 3, binary
constexpr uint8_t speaker_gate_and_data = 0x03;
constexpr uint8_t timer2_one_shot = 0xB0; // channel 2, low then high byte, mode 0, binary
constexpr uint8_t timer2_gate = 0x01;
constexpr uint8_t timer2_out = 0x20;

// The loop that calibrate_delay measures and delay_10ms runs: a counter of
// 200 counted down to 0 and nothing else.
void empty_loop() {
  for (uint16_t steps = 200; steps > 0; --steps) cpu_step();
}

} // namespace

uint32_t ticks_since(uint32_t& start) {
  const uint32_t now = tick_count();
  // The count went back to 0 at midnight: count from midnight from now on.
  if (int32_t(start) > int32_t(now)) start = 0;
  return now - start;
}

void wait_ticks(uint16_t n) {
  uint32_t start = tick_count();
  while (ticks_since(start) <= n) cpu_idle();
}

uint16_t delay_factor_from_count(uint16_t count) {
  // Four ticks are about 219.7 ms, and 455 / 10000 is about 10 / 219.7.
  return uint16_t(int32_t(int16_t(count)) * 455 / 10000);
}

void calibrate_delay() {
  uint16_t count = 0;
  interrupts_off();
  const uint32_t then = tick_count();
  interrupts_on();
  while (tick_count() == then) cpu_idle(); // start on a tick edge
  interrupts_off();
  const uint32_t target = tick_count() + 4;
  interrupts_on();
  while (tick_count() < target) {
    ++count;
    empty_loop();
  }
  delay_factor = delay_factor_from_count(count);
}

void delay_10ms(uint16_t n) {
  for (uint16_t passes = uint16_t(uint32_t(n) * delay_factor); passes > 0; --passes) empty_loop();
}

void short_wait_start(uint16_t microseconds) {
  const uint32_t counts = std::min<uint32_t>(uint32_t(microseconds) * 1193 / 1000 + 1, 65535);
  const uint8_t speaker = port_in(speaker_port) & uint8_t(~speaker_gate_and_data);
  port_out(speaker_port, speaker | timer2_gate);
  port_out(timer_mode, timer2_one_shot);
  port_out(timer2_data, uint8_t(counts));
  port_out(timer2_data, uint8_t(counts >> 8));
}

bool short_wait_over() { return (port_in(speaker_port) & timer2_out) != 0; }

void play_tone(int16_t frequency, uint16_t length) {
  if (frequency == 0) { // no divisor for it: keep the length, silently
    delay_10ms(length);
    return;
  }
  const uint16_t divisor = uint16_t(int32_t(1193280) / frequency);
  port_out(timer_mode, timer2_square_wave);
  port_out(timer2_data, uint8_t(divisor));
  port_out(timer2_data, uint8_t(divisor >> 8));
  const uint8_t speaker = port_in(speaker_port) & uint8_t(~speaker_gate_and_data);
  port_out(speaker_port, speaker | speaker_gate_and_data);
  delay_10ms(length);
  port_out(speaker_port, speaker);
}
