#include "transfer/send_tail.h"

#include <algorithm>

#include "link/frames.h"

namespace {
constexpr uint32_t answer_microseconds = 5000;
uint32_t bps_of(uint32_t line_bps) { return line_bps == 0 ? 9600 : line_bps; }
int16_t b_nak_bytes() { return int16_t(frame_length(b_nak) + 2); }
} // namespace

int16_t listen_bytes(uint32_t line_bps) {
  // 10 bits a byte on the line.
  const uint32_t answer_bytes = bps_of(line_bps) / 10 * answer_microseconds / 1'000'000;
  return int16_t(b_nak_bytes() + std::clamp<uint32_t>(answer_bytes, 8, 256));
}

uint16_t listen_microseconds(uint32_t line_bps) {
  const uint32_t b_nak_time = uint32_t(b_nak_bytes()) * 10 * 1'000'000 / bps_of(line_bps);
  return uint16_t(std::min<uint32_t>(b_nak_time + answer_microseconds, 50'000));
}
