// The host's own clock.
#include <chrono>
#include <ctime>

#include "platform/host_clock.h"

namespace {
class real_clock : public host_clock {
 public:
  int64_t now_ns() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t day_ns() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    int64_t local_seconds = (int64_t(ts.tv_sec) + local.tm_gmtoff) % 86400;
    if (local_seconds < 0) local_seconds += 86400;
    return local_seconds * 1000000000LL + ts.tv_nsec;
  }
  uint32_t epoch_seconds() override { return uint32_t(std::time(nullptr)); }
  bool controlled() override { return false; }
  void advance(int64_t) override {}
};
} // namespace

host_clock& real_host_clock() {
  static real_clock clock;
  return clock;
}
