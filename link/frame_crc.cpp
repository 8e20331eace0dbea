// CRC-16/XMODEM (polynomial 1021h, register starting at 0, nothing
// reflected, no final XOR), one table step per byte so that the check is
// kept while bytes go out or come in.
#include <array>

#include "link/frames.h"

namespace {

// Entry i: the register after shifting the byte value i in from a zero register.
constexpr std::array<uint16_t, 256> make_crc_table() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t reg = uint16_t(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = (reg & 0x8000) ? uint16_t((reg << 1) ^ 0x1021) : uint16_t(reg << 1);
    table[i] = reg;
  }
  return table;
}

constexpr std::array<uint16_t, 256> crc_table = make_crc_table();

} // namespace

uint16_t frame_crc(uint16_t crc, uint8_t byte) {
  return uint16_t(crc_table[((crc >> 8) ^ byte) & 0xFF] ^ (crc << 8));
}
