#include "tests/support/memory_line.h"

#include <algorithm>
#include <chrono>

#include "platform/machine.h"

namespace {
int64_t clock_now() { return machine_clock().now_ns(); }
} // namespace

void memory_line::feed(const std::vector<uint8_t>& bytes) { feed_at(clock_now(), bytes); }

void memory_line::feed_at(int64_t due_ns, const std::vector<uint8_t>& bytes) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (cut_) return;
    for (uint8_t b : bytes) input_.push_back({due_ns, b});
  }
  changed_.notify_all();
}

std::vector<uint8_t> memory_line::sent() {
  std::lock_guard<std::mutex> hold(mutex_);
  return sent_;
}

std::vector<uint8_t> memory_line::take_sent() {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<uint8_t> fresh(sent_.begin() + long(taken_), sent_.end());
  taken_ = sent_.size();
  return fresh;
}

void memory_line::set_carrier(bool on) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    carrier_ = on;
  }
  changed_.notify_all();
}

void memory_line::cut() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    cut_ = true;
    carrier_ = false;
    input_.clear();
  }
  changed_.notify_all();
}

void memory_line::set_faults(double drop_rate, double corrupt_rate, uint32_t seed) {
  std::lock_guard<std::mutex> hold(mutex_);
  drop_rate_ = drop_rate;
  corrupt_rate_ = corrupt_rate;
  random_.seed(seed);
}

line_format memory_line::format_now() {
  std::lock_guard<std::mutex> hold(mutex_);
  return format_;
}

bool memory_line::dtr() {
  std::lock_guard<std::mutex> hold(mutex_);
  return dtr_;
}

bool memory_line::rts() {
  std::lock_guard<std::mutex> hold(mutex_);
  return rts_;
}

size_t memory_line::read_some(uint8_t* buffer, size_t n) {
  std::lock_guard<std::mutex> hold(mutex_);
  int64_t now = clock_now();
  size_t got = 0;
  while (got < n && !input_.empty() && input_.front().due_ns <= now) {
    buffer[got++] = input_.front().value;
    input_.pop_front();
  }
  return got;
}

void memory_line::wait_input(int timeout_ms) {
  // Input falls due when the controlled clock moves, which signals nothing
  // here: look again every millisecond.
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, std::chrono::milliseconds(std::min(timeout_ms, 1)), [&] {
    return !input_.empty() && input_.front().due_ns <= clock_now();
  });
}

void memory_line::write(const uint8_t* bytes, size_t n) {
  std::vector<uint8_t> delivered;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (cut_) return;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    for (size_t i = 0; i < n; ++i) {
      uint8_t b = bytes[i];
      if (drop_rate_ > 0 && chance(random_) < drop_rate_) continue;
      if (corrupt_rate_ > 0 && chance(random_) < corrupt_rate_) b ^= uint8_t(1u << (random_() % 8));
      sent_.push_back(b);
      delivered.push_back(b);
    }
  }
  if (on_sent)
    for (uint8_t b : delivered) on_sent(b);
}

void memory_line::set_format(const line_format& format) {
  std::lock_guard<std::mutex> hold(mutex_);
  format_ = format;
}

void memory_line::set_modem_lines(bool dtr, bool rts) {
  std::lock_guard<std::mutex> hold(mutex_);
  dtr_ = dtr;
  rts_ = rts;
}

bool memory_line::carrier() {
  std::lock_guard<std::mutex> hold(mutex_);
  return carrier_;
}

bool memory_line::has_input() {
  std::lock_guard<std::mutex> hold(mutex_);
  return !input_.empty() && input_.front().due_ns <= clock_now();
}

int64_t memory_line::next_input_ns() {
  std::lock_guard<std::mutex> hold(mutex_);
  int64_t now = clock_now();
  for (auto& b : input_)
    if (b.due_ns > now) return b.due_ns;
  return -1;
}
