// A lost first b_ack.  The sender that did not get the b_ack answering its
// b_init announces again under header byte 22, while this receiver already
// reads the data stream under the announced header byte, where that b_init
// is data (and its new_header byte starts a bogus frame).  So when the first
// byte after the b_ack is a data byte 22, the bytes that follow are read
// ahead, and if they make a good b_init under 22 equal in every field to the
// one answered, it is taken as the sender starting over.  Anything else is
// data, a file that begins with such a frame too (a capture of this very
// protocol): the bytes go back to the byte loop in order, as if never read
// ahead, each with the time it came, so that a frame among them keeps its
// own deadline.
#include <cstring>

#include "link/frames.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"
#include "transfer/receive_state.h"

namespace receiving {

bool awaiting_first_byte;

namespace {

constexpr int init_on_line = 28; // b_init with its check
constexpr int reserved_at = 21;  // ignored: sent as 0
constexpr uint16_t ahead_ticks = 18; // a b_init comes in one piece

uint8_t answered_init[sizeof frame_buffers.b_init];

// Bytes read ahead and given back, with the tick each came at:
// replay[replay_at..replay_len).
uint8_t replay[2 * init_on_line];
uint32_t replay_ticks[2 * init_on_line];
int replay_at, replay_len;

bool next_ahead(uint8_t& byte, uint32_t& at) {
  if (replay_at < replay_len) {
    at = replay_ticks[replay_at];
    byte = replay[replay_at++];
    return true;
  }
  // A pause whose ring has drained is ended by the byte loop, not here.
  if (xoff_sent.load() && rx_count.load() == 0) return false;
  if (read_byte(ahead_ticks) != 0) return false;
  at = tick_count();
  byte = last_byte;
  return true;
}

// The bytes read ahead go back in front of any not yet replayed.
void give_back(const uint8_t* bytes, const uint32_t* ticks, int count) {
  uint8_t rest[sizeof replay];
  uint32_t rest_ticks[sizeof replay];
  const int left = replay_len - replay_at;
  std::memcpy(rest, replay + replay_at, size_t(left));
  std::memcpy(rest_ticks, replay_ticks + replay_at, sizeof(uint32_t) * size_t(left));
  std::memcpy(replay, bytes, size_t(count));
  std::memcpy(replay_ticks, ticks, sizeof(uint32_t) * size_t(count));
  std::memcpy(replay + count, rest, size_t(left));
  std::memcpy(replay_ticks + count, rest_ticks, sizeof(uint32_t) * size_t(left));
  replay_at = 0;
  replay_len = count + left;
}

bool same_as_answered(const uint8_t* frame) {
  for (int i = 2; i < frame_length(b_init); ++i)
    if (i != reserved_at && frame[i] != answered_init[i]) return false;
  return true;
}

} // namespace

void remember_answered_init() { std::memcpy(answered_init, frame_buffers.b_init, sizeof answered_init); }

void forget_replay() { replay_at = replay_len = 0; }

bool replay_byte(uint16_t ticks) {
  if (replay_at >= replay_len) return false;
  if (ticks != 0) {
    deadline_start = replay_ticks[replay_at];
    deadline_ticks = ticks;
  }
  last_byte = replay[replay_at++];
  return true;
}

bool announced_again_under_22() {
  uint8_t frame[init_on_line];
  uint32_t ticks[init_on_line];
  frame[0] = first_header_byte;
  int count = 1;
  uint16_t check = frame_crc(0, first_header_byte);
  bool whole = true;
  while (count < init_on_line) {
    if (!next_ahead(frame[count], ticks[count])) {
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
  if (whole && frame[body] == uint8_t(check >> 8) && frame[body + 1] == uint8_t(check) && same_as_answered(frame)) {
    std::memcpy(frame_buffers.b_init + 2, frame + 2, size_t(body - 2));
    return true;
  }
  give_back(frame + 1, ticks + 1, count - 1);
  last_byte = first_header_byte; // the byte the loop goes on with
  return false;
}

} // namespace receiving
