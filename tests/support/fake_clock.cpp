#include "tests/support/fake_clock.h"

#include <algorithm>

namespace {
constexpr int64_t day_length_ns = 86400LL * 1000000000LL;
}

int64_t fake_clock::day_ns() { return (day_start_ + now_ns()) % day_length_ns; }

void fake_clock::advance(int64_t ns) {
  const int64_t held = held_at_.load();
  const int64_t now = now_.load();
  now_ = held >= 0 && now + ns > held ? std::max(now, held) : now + ns;
}

std::thread fake_clock::act_at(int64_t at_ns, std::function<void()> act, const std::atomic<bool>& give_up) {
  held_at_ = at_ns;
  return std::thread([this, at_ns, act = std::move(act), &give_up] {
    while (now_.load() < at_ns && !give_up.load()) std::this_thread::yield();
    if (!give_up.load()) act();
    held_at_ = -1;
  });
}

uint32_t fake_clock::epoch_seconds() { return epoch_start_ + uint32_t(now_ns() / 1000000000LL); }
