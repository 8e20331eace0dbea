// The bound on a receive whose file does not grow: whatever frames come
// (empty blocks, announcements again, bytes no b_data closes), the receive
// ends once the data has not moved on for about 89 s.
//
// The file grows on disk a block at a time, and on a slow line one block
// can take longer than the bound (4096 bytes at 300 bps: over two minutes),
// so data new to the receive counts too, a step of least_growth bytes at a
// time.  When a block is dropped the data comes again from its start, and
// the mark comes down with it: what is sent again is growth from there.
#include <algorithm>

#include "serial/ticks.h"
#include "transfer/receive_state.h"

namespace receiving {
namespace {

constexpr uint32_t still_ticks = 6 * 270; // about 89 s without the file growing
constexpr uint32_t least_growth = 256;    // a byte now and then is no growth

} // namespace

bool still_for_long() {
  const uint32_t reached = file_offset + block_len;
  if (reached >= grown_to + least_growth) {
    grown_at = tick_count();
    grown_to = reached;
    return false;
  }
  return ticks_since(grown_at) >= still_ticks;
}

void data_again_from_offset() { grown_to = std::min(grown_to, file_offset); }

} // namespace receiving
