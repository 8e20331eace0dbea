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
  // The coarse clock is the monotonic clock as of the kernel's last timer
  // tick: a memory read, where the exact one reads and scales the TSC.
  int64_t rough_now_ns(int64_t& slack_ns) override {
    timespec ts{};
    if (coarse_slack_ns_ <= 0 || clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) {
      slack_ns = 0;
      return now_ns();
    }
    slack_ns = coarse_slack_ns_;
    return int64_t(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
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

 private:
  // A few of its steps: a busy host may update it a tick or two late.
  static int64_t coarse_slack() {
    timespec resolution{};
    if (clock_getres(CLOCK_MONOTONIC_COARSE, &resolution) != 0) return 0;
    const int64_t step = int64_t(resolution.tv_sec) * 1000000000LL + resolution.tv_nsec;
    return step > 0 && step <= 10'000'000 ? 3 * step : 0; // unusable beyond 10 ms
  }
  int64_t coarse_slack_ns_ = coarse_slack();

 public:
  int64_t coarse_slack_ns() const { return coarse_slack_ns_; }
};

real_clock the_real_clock;
} // namespace

host_clock& real_host_clock() { return the_real_clock; }

int64_t real_clock_coarse_slack_ns() { return the_real_clock.coarse_slack_ns(); }
