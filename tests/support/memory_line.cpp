/*
 * Queues scripted bytes with their due times and hands them over once the machine's clock reaches
 * them; bytes written go through the faults into a log and on to the peer's callback. After a cut,
 * feeds and writes are ignored for good.
 */
#include "tests/support/memory_line.h"

#include <algorithm>

#include "platform/machine.h"

namespace {
int64_t clock_now() { return machine_clock().now_ns(); }
} // namespace

void memory_line::feed(const std::vector<uint8_t>& bytes) { feed_at(clock_now(), bytes); }

void memory_line::feed_at(int64_t due_ns, const std::vector<uint8_t>& bytes) {
  if (cut_) return;
  for (uint8_t b : bytes) input_.push_back({due_ns, b});
}

std::vector<uint8_t> memory_line::sent() { return sent_; }

std::vector<uint8_t> memory_line::take_sent() {
  std::vector<uint8_t> fresh(sent_.begin() + long(taken_), sent_.end());
  // sent_ only ever grows, so taken_ stays a valid index into it.
  taken_ = sent_.size();
  return fresh;
}

void memory_line::set_carrier(bool on) { carrier_ = on; }

void memory_line::cut() {
  cut_ = true;
  carrier_ = false;
  input_.clear();
}

void memory_line::set_faults(double drop_rate, double corrupt_rate, uint32_t seed) {
  drop_rate_ = drop_rate;
  corrupt_rate_ = corrupt_rate;
  random_.seed(seed);
}

line_format memory_line::format_now() { return format_; }

bool memory_line::dtr() { return dtr_; }

bool memory_line::rts() { return rts_; }

size_t memory_line::read_some(uint8_t* buffer, size_t n) {
  int64_t now = clock_now();
  size_t got = 0;
  // Stops at the first byte not yet due: a byte fed later with an earlier time waits behind it,
  // since the queue keeps feeding order.
  while (got < n && !input_.empty() && input_.front().due_ns <= now) {
    buffer[got++] = input_.front().value;
    input_.pop_front();
  }
  return got;
}

void memory_line::write(const uint8_t* bytes, size_t n) {
  if (cut_) return;
  std::vector<uint8_t> delivered;
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    uint8_t b = bytes[i];
    if (drop_rate_ > 0 && chance(random_) < drop_rate_) continue;
    // Flips exactly one bit: a draw of 3 modulo 8 gives the mask 0x08.
    if (corrupt_rate_ > 0 && chance(random_) < corrupt_rate_) b ^= uint8_t(1u << (random_() % 8));
    sent_.push_back(b);
    delivered.push_back(b);
  }
  // Runs after the whole block is logged, so a peer answering its first byte already finds the
  // rest in sent().
  if (on_sent)
    for (uint8_t b : delivered) on_sent(b);
}

void memory_line::set_format(const line_format& format) { format_ = format; }

void memory_line::set_modem_lines(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
}

bool memory_line::carrier() { return carrier_; }

bool memory_line::has_input() { return !input_.empty() && input_.front().due_ns <= clock_now(); }

int64_t memory_line::next_input_ns() {
  int64_t now = clock_now();
  // Skips bytes already due, which has_input reports; -1 means nothing lies ahead.
  for (auto& b : input_)
    if (b.due_ns > now) return b.due_ns;
  return -1;
}
