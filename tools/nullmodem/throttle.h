// The throttle: every `every` seconds the cable holds the bytes toward one
// end for `length` seconds (the line toward it neither carries nor takes
// bytes), so that the sender's queue backs up and then drains at line speed.
#pragma once
#include <cstdint>

struct stall_schedule {
  int64_t every_ns = 0;  // 0 = never
  int64_t length_ns = 0;
};

// Times are counted from the cable's start; the first stall begins at every_ns.
bool stalled(const stall_schedule& schedule, int64_t elapsed_ns);

// The next time after elapsed_ns at which the schedule begins or ends a stall
// (-1 for never).
int64_t next_stall_change(const stall_schedule& schedule, int64_t elapsed_ns);
