// Damage to bytes in flight: random bit flips and lost bytes, each drawn from
// its own stream per direction, seeded from the cable's seed.  The damage to
// a direction depends only on the seed and the position of each byte in that
// direction's stream, so the same seed and the same bytes give the same damage.
#pragma once
#include <cstdint>

struct fault_stream {
  uint64_t state = 0;
};

struct line_faults {
  double bit_error_rate = 0;
  double drop_rate = 0;
  fault_stream flips;
  fault_stream drops;
};

// direction: 0 for A to B, 1 for B to A.
void init_line_faults(line_faults& faults, double bit_error_rate, double drop_rate, uint64_t seed,
                      int direction);

// One byte crosses the line: returns false when it is lost, else flips bits
// of byte as the bit error rate says and adds their number to bits_flipped.
bool cross_line(line_faults& faults, uint8_t& byte, uint64_t& bits_flipped);
