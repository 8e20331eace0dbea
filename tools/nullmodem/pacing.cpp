#include "tools/nullmodem/pacing.h"

#include <algorithm>
#include <time.h>

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void set_line_speed(paced_line& line, uint32_t bps) {
  line.byte_ns = bps == 0 ? 0 : (10'000'000'000LL + bps / 2) / bps;
  line.lookahead_ns = std::max(2 * batch_ns, 2 * line.byte_ns);
  line.free_at = 0;
}

size_t line_room(const paced_line& line, int64_t now, size_t limit, int64_t ahead_ns) {
  if (line.byte_ns == 0) return limit;
  // An idle line cannot bank its idle time: the next byte starts no earlier than now.
  int64_t start = std::max(line.free_at, now);
  int64_t window = now + std::max(line.lookahead_ns, ahead_ns) - start;
  if (window <= 0) return 0;
  int64_t bytes = (window + line.byte_ns - 1) / line.byte_ns;  // those that start inside the window
  return static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(limit)));
}

int64_t put_on_line(paced_line& line, int64_t now) {
  if (line.byte_ns == 0) return now;
  line.free_at = std::max(line.free_at, now) + line.byte_ns;
  return line.free_at;
}
