#include "transfer/send_tail.h"

#include <algorithm>

#include "link/frames.h"

int16_t listen_bytes(uint32_t line_bps) {
  const uint32_t bps = line_bps == 0 ? 9600 : line_bps;
  // 10 bits a byte on the line: 2 ms is bps / 5000 bytes.
  const uint32_t answer_time = std::max<uint32_t>(bps / 5000, 8);
  return int16_t(frame_length(b_nak) + 2 + std::min<uint32_t>(answer_time, 256));
}
