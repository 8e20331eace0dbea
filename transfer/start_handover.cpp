#include "transfer/start_handover.h"

#include "link/frames.h"
#include "serial/serial_line.h"

namespace {
// A frame's bytes follow each other within this many ticks.
constexpr int16_t in_frame_gap_ticks = 2;
} // namespace

bool passed_over_last_answers(uint8_t previous_header) {
  if (last_byte == can_byte) {
    last_byte = 0;
    return true;
  }
  if (last_byte != previous_header) return false;
  // A header byte that is also the start byte stands alone when it is the
  // 'S': the receiver then waits for the b_init and sends nothing more.
  const uint32_t saved_start = deadline_start;
  const uint16_t saved_ticks = deadline_ticks;
  const uint8_t first = last_byte;
  const int16_t r = receive_frame(9, in_frame_gap_ticks);
  deadline_start = saved_start;
  deadline_ticks = saved_ticks;
  if (r == -1 && first == start_byte) {
    last_byte = start_byte;
    return false;
  }
  last_byte = 0;
  return true;
}
