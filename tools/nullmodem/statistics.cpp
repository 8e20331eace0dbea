#include "tools/nullmodem/statistics.h"

#include <cerrno>
#include <cstring>

namespace {

double seconds(int64_t ns) { return static_cast<double>(ns) / 1e9; }

void write_direction(std::FILE* out, const char* name, const direction_stats& d) {
  std::fprintf(out, "%s_bytes %llu\n", name, static_cast<unsigned long long>(d.bytes));
  std::fprintf(out, "%s_delivered %llu\n", name, static_cast<unsigned long long>(d.delivered));
  std::fprintf(out, "%s_dropped %llu\n", name, static_cast<unsigned long long>(d.dropped));
  std::fprintf(out, "%s_bits_flipped %llu\n", name, static_cast<unsigned long long>(d.bits_flipped));
  std::fprintf(out, "%s_unheard %llu\n", name, static_cast<unsigned long long>(d.unheard));
  std::fprintf(out, "%s_flushed %llu\n", name, static_cast<unsigned long long>(d.flushed));
  std::fprintf(out, "%s_flushes %llu\n", name, static_cast<unsigned long long>(d.flushes));
  std::fprintf(out, "%s_flush_tail_max %llu\n", name, static_cast<unsigned long long>(d.flush_tail_max));
  std::fprintf(out, "%s_flush_tail_total %llu\n", name, static_cast<unsigned long long>(d.flush_tail_total));
  std::fprintf(out, "%s_held_max %llu\n", name, static_cast<unsigned long long>(d.held_max));
  if (!d.flush_drops.empty()) {
    std::fprintf(out, "%s_flush_drops", name);
    for (uint64_t dropped : d.flush_drops) std::fprintf(out, " %llu", static_cast<unsigned long long>(dropped));
    std::fputc('\n', out);
  }
  if (d.first_ns >= 0) {
    std::fprintf(out, "%s_first_byte_s %.6f\n", name, seconds(d.first_ns));
    std::fprintf(out, "%s_last_byte_s %.6f\n", name, seconds(d.last_ns));
  }
}

}  // namespace

void write_statistics(std::FILE* out, const cable_stats& stats) {
  std::fprintf(out, "kind %s\n", stats.kind);
  std::fprintf(out, "bps %u\n", stats.bps);
  std::fprintf(out, "seed %llu\n", static_cast<unsigned long long>(stats.seed));
  write_direction(out, "a_to_b", stats.a_to_b);
  write_direction(out, "b_to_a", stats.b_to_a);
  if (stats.cut_reason != nullptr) {
    std::fprintf(out, "cut yes\ncut_reason %s\ncut_at_s %.6f\n", stats.cut_reason, seconds(stats.cut_ns));
  } else {
    std::fprintf(out, "cut no\n");
  }
  std::fprintf(out, "seconds %.6f\n", seconds(stats.run_ns));
  std::fprintf(out, "start_monotonic_s %.6f\n", seconds(stats.start_ns));
}

bool save_statistics(const std::string& path, const cable_stats& stats, std::string& error) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) {
    error = "cannot write statistics to " + path + ": " + std::strerror(errno);
    return false;
  }
  write_statistics(out, stats);
  // Output is buffered, so a write error such as a full disk may first show when fclose flushes
  // it.
  if (std::fclose(out) != 0) {
    error = "cannot write statistics to " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
