/*
 * Both functions work from the elapsed time alone and keep no state.
 */
#include "tools/nullmodem/throttle.h"

bool stalled(const stall_schedule& schedule, int64_t elapsed_ns) {
  if (schedule.every_ns <= 0 || elapsed_ns < schedule.every_ns) return false;
  return elapsed_ns % schedule.every_ns < schedule.length_ns;
}

int64_t next_stall_change(const stall_schedule& schedule, int64_t elapsed_ns) {
  if (schedule.every_ns <= 0) return -1;
  if (elapsed_ns < schedule.every_ns) return schedule.every_ns;
  // With every_ns 10 and length_ns 2, elapsed 21 gives stall_end 22, while elapsed 25 gives 30.
  int64_t period_start = elapsed_ns - elapsed_ns % schedule.every_ns;
  int64_t stall_end = period_start + schedule.length_ns;
  return elapsed_ns < stall_end ? stall_end : period_start + schedule.every_ns;
}
