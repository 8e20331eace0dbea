// The cable's command line: its kind and speed, the faults it injects, the
// throttle, where it reports, and the two paths at which its ends appear.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "tools/nullmodem/cable_kind.h"

struct cable_options {
  cable_kind kind = cable_kind::flush;
  uint32_t bps = 0;  // 0 = unpaced
  double bit_error_rate = 0;
  double drop_rate = 0;
  std::optional<uint64_t> cut_after_bytes;  // both ways together
  std::optional<double> cut_after_seconds;  // from the moment the links exist
  uint64_t seed = 1;
  std::string stats_path;  // empty: statistics go to stderr
  bool print_ready = false;
  std::string ready_path;
  double stall_a_every = 0;  // 0 = never stall delivery toward A
  double stall_b_every = 0;
  double stall_for = 0;
  std::string path_a;
  std::string path_b;
  bool help = false;
};

// Fills options from argv; on a wrong command line returns false with a
// one-line message in error.
bool parse_options(int argc, char** argv, cable_options& options, std::string& error);

// The usage message, several lines ending in a newline.
const char* usage_text();
