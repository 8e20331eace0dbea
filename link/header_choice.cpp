// Choose the header byte for a file's data phase: the least frequent byte
// value in it, since every data byte equal to the header byte costs a
// five-byte b_header frame on the line.
#include <array>
#include <cstdio>

#include "link/frames.h"
#include "screen/status_form.h"

uint8_t choose_header_byte(FILE* file) {
  // 256 counters of 32 bits; they live only for the call.
  std::array<uint32_t, 256> counts{};
  show_field(field_message, "Header determination... ");

  std::rewind(file);
  // Reading stops at the end of the file or at a read error; the counts
  // made so far stand.  Read in blocks: byte by byte through the stream's
  // lock a 32 MiB file took half a second, with the line already open, and
  // the receiver's first 'S' then fell into the quiet wait that follows.
  std::array<unsigned char, 65536> block;
  for (size_t got; (got = std::fread(block.data(), 1, block.size(), file)) > 0;)
    for (size_t i = 0; i < got; ++i) ++counts[block[i]];

  // 22 wins ties, then the smallest value; 0, 255 and CAN are never chosen.
  uint8_t candidate = first_header_byte;
  uint32_t lowest = counts[candidate];
  for (unsigned v = 1; v <= 254; ++v) {
    if (v != can_byte && counts[v] < lowest) {
      candidate = uint8_t(v);
      lowest = counts[v];
    }
  }

  show_field(field_message, "On line ...");
  return candidate;
}
