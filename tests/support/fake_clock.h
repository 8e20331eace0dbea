// A clock that moves only when told to.  When the virtual PC idles with
// nothing to do, it moves this clock on to the next event (a tick edge, a
// transmitter ready, scripted input due), so timeouts of hundreds of ticks
// pass at once.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/host_clock.h"

constexpr int64_t tick_ns = 54925493; // 65536 / 1193180 s

class fake_clock : public host_clock {
 public:
  int64_t now_ns() override { return now_.load(); }
  int64_t day_ns() override;
  uint32_t epoch_seconds() override;
  bool controlled() override { return true; }
  void advance(int64_t ns) override { now_ += ns; }

  void advance_ticks(int64_t ticks) { advance(ticks * tick_ns); }
  // Time of day at now_ns() == 0, and the calendar time then.
  void set_day_start(int64_t ns) { day_start_ = ns; }
  void set_epoch_start(uint32_t seconds) { epoch_start_ = seconds; }

 private:
  std::atomic<int64_t> now_{0};
  int64_t day_start_ = 12 * 3600 * 1000000000LL; // noon
  uint32_t epoch_start_ = 1700000000;
};
