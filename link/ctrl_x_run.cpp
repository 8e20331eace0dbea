// Recognise the rest of a Ctrl-X burst: count CANs, all within 4 ticks.
#include "link/frames.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"

bool check_ctrl_x_run(int16_t count) {
  // This deadline stays in force after the check: a frame found behind a
  // broken run must be over within the same 4 ticks.
  deadline_start = tick_count();
  deadline_ticks = 4;
  for (int16_t i = 0; i < count; ++i)
    if (read_byte(0) != 0 || last_byte != can_byte) return false;
  return true;
}
