#include "platform/progress_line.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
// Written by the program's main line, read by the drawing thread; each
// figure on its own is enough (a line a moment old is still right).
std::atomic<uint32_t> done_now{0}, total_now{0}, bps_now{0};
std::atomic<bool> reported{false};
std::mutex prompt_mutex;
std::string prompt;
} // namespace

void progress_line_prompt(const char* text) {
  std::lock_guard lock(prompt_mutex);
  prompt = text;
}

std::string progress_line_prompt_text() {
  std::lock_guard lock(prompt_mutex);
  return prompt;
}

void progress_line_report(uint32_t done, uint32_t total, uint32_t bps) {
  done_now = done;
  total_now = total;
  bps_now = bps;
  reported = true;
}

progress_line_figures progress_line_latest() {
  return {done_now.load(), total_now.load(), bps_now.load(), reported.load()};
}

std::string progress_line_text(const progress_line_figures& f, int width) {
  if (!f.any || width <= 0) return "";
  const unsigned percent = f.total == 0 ? 100u : unsigned(uint64_t(f.done) * 100u / f.total);
  char text[160];
  int n = std::snprintf(text, sizeof text, "%lu/%lu bytes %3u%%", static_cast<unsigned long>(f.done),
                        static_cast<unsigned long>(f.total), percent > 100 ? 100u : percent);
  if (f.bps > 0) {
    const uint64_t missing = f.done < f.total ? f.total - f.done : 0;
    const uint64_t seconds = missing * 10u / f.bps;
    n += std::snprintf(text + n, sizeof text - size_t(n), "  %lu bps  %02llu:%02llu left",
                       static_cast<unsigned long>(f.bps), static_cast<unsigned long long>(seconds / 60),
                       static_cast<unsigned long long>(seconds % 60));
  }
  std::string line(text, size_t(n));
  if (int(line.size()) > width) line.resize(size_t(width));
  return line;
}
