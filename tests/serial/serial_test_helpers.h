// Helpers shared by the serial line tests: opening COM1 on a test machine
// and lining the fake clock up with the tick edges.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/cpu.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_line.h"

inline void open_line_on(uint8_t index) {
  select_port(index);
  prepare_line(0);
  start_line();
}

// Idle until a tick edge has just passed, so that a test can start at a known
// moment within a tick.
inline void go_to_tick_edge() {
  const uint32_t then = tick_count();
  while (tick_count() == then) cpu_idle();
}

// Idle until the receive interrupt has stored n more bytes than before.
inline void wait_for_stored(uint16_t head_before, uint16_t n) {
  while (uint16_t(rx_head.load() - head_before) % rx_ring_size < n) cpu_idle();
}

// Feed bytes on the line and idle until the receive interrupt has stored them all.
inline void feed_stored(memory_line& line, const std::vector<uint8_t>& bytes) {
  const uint16_t head_before = rx_head.load();
  line.feed(bytes);
  wait_for_stored(head_before, uint16_t(bytes.size()));
}

// Take the carrier away and idle until the line has seen it go.
inline void drop_carrier(memory_line& line) {
  line.set_carrier(false);
  while (carrier_present()) cpu_idle();
}

inline double tick_periods(int64_t ns) { return double(ns) / double(tick_ns); }
// Tick edges fall on whole nanoseconds of a period that is not one: measured
// periods differ from whole numbers by this much at most.
constexpr double tick_slack = 1e-3;
