// The host's clock as the virtual PC sees it.  Tests replace it with a clock
// they control, so that timeouts of hundreds of ticks pass in microseconds.
#pragma once
#include <cstdint>

class host_clock {
 public:
  virtual ~host_clock() = default;
  // Monotonic time in nanoseconds.
  virtual int64_t now_ns() = 0;
  // The same time, cheaper to read and up to slack_ns behind it (never
  // ahead): for code that only needs to know it is still short of a moment.
  virtual int64_t rough_now_ns(int64_t& slack_ns) {
    slack_ns = 0;
    return now_ns();
  }
  // Nanoseconds since local midnight by the wall clock (which may jump); the
  // tick count reads it once and moves on with now_ns().
  virtual int64_t day_ns() = 0;
  // Seconds since 1 January 1970.
  virtual uint32_t epoch_seconds() = 0;
  // True for a clock that only moves when told: the virtual PC then moves it
  // on to the next event instead of sleeping when the processor idles.
  virtual bool controlled() = 0;
  // Move a controlled clock on by ns (ignored by the real one).
  virtual void advance(int64_t ns) = 0;
};

host_clock& real_host_clock();
// The real clock's rough reading is CLOCK_MONOTONIC_COARSE, this much behind
// at most (0: not usable, every reading is exact).
int64_t real_clock_coarse_slack_ns();
