// A lost first b_ack.  The sender that did not get the b_ack answering its
// b_init announces again under header byte 22, while this receiver already
// reads the data stream under the announced header byte, where that b_init
// is data (and its new_header byte starts a bogus frame).  So until the
// first block has been accepted, a data byte 22 is looked at more closely:
// the bytes that follow are read ahead, and if they make a good b_init under
// 22, it is taken as the sender starting over.  Otherwise they are handed to
// the byte loop again, in order, as if never read ahead.
#include <cstring>

#include "link/frames.h"
#include "serial/serial_line.h"
#include "transfer/receive_state.h"

namespace receiving {

bool first_block_taken;

namespace {

constexpr int init_on_line = 28; // b_init with its check
constexpr uint16_t ahead_ticks = 18; // a b_init comes in one piece

// Bytes read ahead and given back: replay[replay_at..replay_len).
uint8_t replay[2 * init_on_line];
int replay_at, replay_len;

bool next_ahead(uint8_t& byte) {
  if (replay_at < replay_len) {
    byte = replay[replay_at++];
    return true;
  }
  // A pause whose ring has drained is ended by the byte loop, not here.
  if (xoff_sent.load() && rx_count.load() == 0) return false;
  if (read_byte(ahead_ticks) != 0) return false;
  byte = last_byte;
  return true;
}

// The bytes read ahead go back in front of any not yet replayed.
void give_back(const uint8_t* bytes, int count) {
  uint8_t rest[sizeof replay];
  const int left = replay_len - replay_at;
  std::memcpy(rest, replay + replay_at, size_t(left));
  std::memcpy(replay, bytes, size_t(count));
  std::memcpy(replay + count, rest, size_t(left));
  replay_at = 0;
  replay_len = count + left;
}

} // namespace

void forget_replay() { replay_at = replay_len = 0; }

bool replay_byte() {
  if (replay_at >= replay_len) return false;
  last_byte = replay[replay_at++];
  return true;
}

bool announced_again_under_22() {
  uint8_t frame[init_on_line];
  frame[0] = first_header_byte;
  int count = 1;
  uint16_t check = frame_crc(0, first_header_byte);
  bool whole = true;
  while (count < init_on_line) {
    if (!next_ahead(frame[count])) {
      whole = false;
      break;
    }
    if (count < frame_length(b_init)) check = frame_crc(check, frame[count]);
    ++count;
    if (count == 2 && frame[1] != b_init) {
      whole = false;
      break;
    }
  }
  const int body = frame_length(b_init);
  if (whole && frame[body] == uint8_t(check >> 8) && frame[body + 1] == uint8_t(check) &&
      usable_header_byte(frame[20])) {
    std::memcpy(frame_buffers.b_init + 2, frame + 2, size_t(body - 2));
    return true;
  }
  give_back(frame + 1, count - 1);
  last_byte = first_header_byte; // the byte the loop goes on with
  return false;
}

} // namespace receiving
