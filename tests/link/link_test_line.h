// A virtual PC with COM1 open and receiving, header byte 22 and the frame
// buffers built: the starting point of every link test.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "link/frames.h"
#include "platform/cpu.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "serial/serial_line.h"
#include "tests/support/test_machine.h"

using bytes = std::vector<uint8_t>;

// CRC-16/XMODEM bit by bit, a reference independent of the table.
inline uint16_t reference_crc(const bytes& data) {
  uint16_t reg = 0;
  for (uint8_t byte : data) {
    reg ^= uint16_t(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = (reg & 0x8000) ? uint16_t((reg << 1) ^ 0x1021) : uint16_t(reg << 1);
  }
  return reg;
}

// The frame's bytes followed by their check, high byte first.
inline bytes with_check(bytes frame) {
  uint16_t check = reference_crc(frame);
  frame.push_back(uint8_t(check >> 8));
  frame.push_back(uint8_t(check));
  return frame;
}

inline bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A field's text without the blanks that fill it up.
inline std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct link_test_line {
  test_machine m;
  memory_line& line = m.line(1);

  link_test_line() {
    screen_init(screen);
    set_snow_check(0, screen);
    select_port(0);
    prepare_line(0);
    start_line();
    header_byte = first_header_byte;
    build_frames();
  }
  ~link_test_line() { close_line(); }

  int64_t ticks_from_now(int64_t ticks) { return m.clock.now_ns() + ticks * tick_ns; }
  // Wait (idling, with a bound) until the receive interrupt has put n bytes
  // into the ring.
  bool wait_pending(int16_t n) {
    for (int round = 0; round < 100000 && rx_count.load() < n; ++round) cpu_idle();
    return rx_count.load() >= n;
  }
  bool ring_empty() { return rx_head.load() == rx_tail.load(); }
};
