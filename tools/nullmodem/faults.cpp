#include "tools/nullmodem/faults.h"

#include <bit>

namespace {

// SplitMix64: small, fast, and the same on every host and compiler, unlike
// the standard library's distributions.
uint64_t next_value(fault_stream& stream) {
  uint64_t z = (stream.state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

bool happens(fault_stream& stream, double rate) {
  double uniform = static_cast<double>(next_value(stream) >> 11) * 0x1.0p-53;  // [0, 1)
  return uniform < rate;
}

fault_stream seeded_stream(uint64_t seed, uint64_t index) {
  fault_stream stream{seed ^ (0xD1B54A32D192ED03ULL * (index + 1))};
  next_value(stream);
  return stream;
}

}  // namespace

void init_line_faults(line_faults& faults, double bit_error_rate, double drop_rate, uint64_t seed,
                      int direction) {
  faults.bit_error_rate = bit_error_rate;
  faults.drop_rate = drop_rate;
  faults.flips = seeded_stream(seed, 2 * static_cast<uint64_t>(direction));
  faults.drops = seeded_stream(seed, 2 * static_cast<uint64_t>(direction) + 1);
}

bool cross_line(line_faults& faults, uint8_t& byte, uint64_t& bits_flipped) {
  // Both streams advance for every byte, so each fault keeps its pattern
  // whether or not the other one is on.
  uint8_t mask = 0;
  if (faults.bit_error_rate > 0) {
    // Only the eight data bits: a damaged start or stop bit would be a framing error.
    for (int bit = 0; bit < 8; ++bit) {
      if (happens(faults.flips, faults.bit_error_rate)) mask = static_cast<uint8_t>(mask | (1u << bit));
    }
  }
  if (faults.drop_rate > 0 && happens(faults.drops, faults.drop_rate)) return false;
  byte = static_cast<uint8_t>(byte ^ mask);
  bits_flipped += static_cast<uint64_t>(std::popcount(mask));
  return true;
}
