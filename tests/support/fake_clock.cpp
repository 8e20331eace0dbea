/*
 * Derives the time of day, wrapping at midnight, and the calendar time from one monotonic count.
 */
#include "tests/support/fake_clock.h"

namespace {
constexpr int64_t day_length_ns = 86400LL * 1000000000LL;
}

int64_t fake_clock::day_ns() { return (day_start_ + now_ns()) % day_length_ns; }

uint32_t fake_clock::epoch_seconds() { return epoch_start_ + uint32_t(now_ns() / 1000000000LL); }
