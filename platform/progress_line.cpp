/*
 * Keeps the latest transfer figures and key prompt, and formats the figures as one line. Both
 * setters call video_touch only when something changed. The terminal fetches the stored values
 * when it draws.
 */
#include "platform/progress_line.h"

#include <cstdio>

#include "platform/video.h"

namespace {
progress_line_figures latest;
std::string prompt;
} // namespace

void progress_line_prompt(const char* text) {
  if (prompt == text) return;
  prompt = text;
  video_touch();
}

std::string progress_line_prompt_text() { return prompt; }

void progress_line_report(uint32_t done, uint32_t total, uint32_t bps) {
  // Checking any lets a first report of all zeros through.
  if (latest.any && latest.done == done && latest.total == total && latest.bps == bps) return;
  latest = {done, total, bps, true};
  video_touch();
}

progress_line_figures progress_line_latest() { return latest; }

std::string progress_line_text(const progress_line_figures& f, int width) {
  if (!f.any || width <= 0) return "";
  // The product needs 64 bits: done times 100 overflows 32 bits above 42,949,672 bytes. An empty
  // file counts as 100%.
  const unsigned percent = f.total == 0 ? 100u : unsigned(uint64_t(f.done) * 100u / f.total);
  char text[160];
  int n = std::snprintf(text, sizeof text, "%lu/%lu bytes %3u%%", static_cast<unsigned long>(f.done),
                        static_cast<unsigned long>(f.total), percent > 100 ? 100u : percent);
  if (f.bps > 0) {
    const uint64_t missing = f.done < f.total ? f.total - f.done : 0;
    // Ten line bits a byte: 153600 missing bytes at 9600 bps give 160 seconds, shown as 02:40.
    const uint64_t seconds = missing * 10u / f.bps;
    n += std::snprintf(text + n, sizeof text - size_t(n), "  %lu bps  %02llu:%02llu left",
                       static_cast<unsigned long>(f.bps), static_cast<unsigned long long>(seconds / 60),
                       static_cast<unsigned long long>(seconds % 60));
  }
  std::string line(text, size_t(n));
  if (int(line.size()) > width) line.resize(size_t(width));
  return line;
}
