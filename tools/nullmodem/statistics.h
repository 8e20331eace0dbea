// What crossed the cable, reported at exit as "name value" lines.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct direction_stats {
  uint64_t bytes = 0;         // taken from the sending end onto the line
  uint64_t delivered = 0;     // handed to the receiving end
  uint64_t dropped = 0;       // lost in flight (drop rate)
  uint64_t bits_flipped = 0;  // in delivered bytes (bit error rate)
  uint64_t unheard = 0;       // arrived while no program had the receiving end open
  uint64_t flushed = 0;       // taken, then dropped by the sending end's flush before the line began them
  uint64_t flushes = 0;       // flushes of the sending end's output
  // Bytes that began on the line after the sending end was last handed
  // bytes (a request it then answers with the flush) and before its flush:
  // the tail that reached the line after the request had arrived.
  uint64_t flush_tail_max = 0;
  uint64_t flush_tail_total = 0;
  std::vector<uint64_t> flush_drops;  // what each flush dropped, in order
  uint64_t held_max = 0;      // the most bytes taken and not yet arrived at once
  int64_t first_ns = -1;      // arrival of the first and last byte, from the cable's start
  int64_t last_ns = -1;
};

struct cable_stats {
  const char* kind = "flush";
  uint32_t bps = 0;
  uint64_t seed = 0;
  direction_stats a_to_b;
  direction_stats b_to_a;
  const char* cut_reason = nullptr;  // "bytes" or "seconds" once the cable is pulled
  int64_t cut_ns = 0;                // from the cable's start
  int64_t run_ns = 0;
  int64_t start_ns = 0; // CLOCK_MONOTONIC at the start, to line the times up with the sides'
};

void write_statistics(std::FILE* out, const cable_stats& stats);

// Writes them to path (replacing it); false with a message in error on failure.
bool save_statistics(const std::string& path, const cable_stats& stats, std::string& error);
