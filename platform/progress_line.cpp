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
  const unsigned percent = f.total == 0 ? 100u : unsigned(uint64_t(f.done) * 100u / f.total);
  char figure[64];
  std::snprintf(figure, sizeof figure, "%lu/%lu", static_cast<unsigned long>(f.done),
                static_cast<unsigned long>(f.total));
  const std::string counts = figure;
  std::snprintf(figure, sizeof figure, " %3u%%", percent > 100 ? 100u : percent);
  const std::string done = figure;
  std::string speed, left;
  if (f.bps > 0) {
    const uint64_t missing = f.done < f.total ? f.total - f.done : 0;
    const uint64_t seconds = missing * 10u / f.bps;
    std::snprintf(figure, sizeof figure, "  %lu bps", static_cast<unsigned long>(f.bps));
    speed = figure;
    std::snprintf(figure, sizeof figure, "  %02llu:%02llu left", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
    left = figure;
  }
  // On a narrow terminal the speed goes first, then the word "bytes", then
  // the time left: the time left tells more than the speed it comes from.
  const std::string fits[] = {counts + " bytes" + done + speed + left, counts + " bytes" + done + left,
                              counts + done + left, counts + done};
  for (const std::string& line : fits)
    if (int(line.size()) <= width) return line;
  return fits[3].substr(0, size_t(width));
}
