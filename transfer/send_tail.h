// What the sender lets get ahead of the wire, so that a request of the
// receiver meets little of the stream.  A receiver that keeps to the
// original protocol counts every frame reaching it after its b_nak as a
// failed attempt (four CANs in a row read as the Ctrl-X burst), and gives up
// at the sixth; and on a pty or a socket what the sender has handed over
// cannot be called back.  So:
//
//   - no more than frames_ahead_limit frames (a b_header, a b_data) are
//     written while the wire has not been seen empty: a frame beyond them
//     waits for the wire first;
//   - a run of four CANs counts as a full load: at most one is ahead of the
//     wire at a time;
//   - a b_data or a b_return, after which the receiver's requests mostly
//     come, is followed by a listen: only raw bytes until the frame has left
//     the wire and a b_nak has had the time to come back (its line time and
//     5 ms), counted in the bytes that follow it; a frame within that time
//     waits for the wire and then for the rest of the listen;
//   - a b_nak repeating the offset of the b_return just sent, that comes
//     before that listen is over, was sent before the receiver could have
//     heard the b_return: it is not answered again.
//
// Plain rules on counts; the sender does the waiting.
#pragma once
#include <cstdint>

constexpr int16_t frames_ahead_limit = 4;
// A run of this many CAN bytes reads as the Ctrl-X burst.
constexpr int16_t can_run_length = 4;

// Bytes that follow a b_data or b_return before its listen is over: the
// line time of a b_nak (8 bytes) and about 5 ms more for the far end and
// the cable to answer, at least 8 bytes.  line_bps 0 (not known): as 9600.
int16_t listen_bytes(uint32_t line_bps);
// The same listen as a time, in microseconds, for a wire that is empty.
uint16_t listen_microseconds(uint32_t line_bps);

struct tail_guard {
  int16_t frames_ahead = 0; // frames written since the wire was last seen empty
  bool listening = false;   // after a b_data or b_return, until its listen is over
  int16_t listen_left = 0;  // bytes still to follow before the listen waits
  int16_t can_run = 0;      // CAN bytes in a row among the raw bytes written
  uint32_t stale_offset = 0; // the offset of the last b_return
  bool stale_open = false;   // no b_data nor pause since it, and its listen not over

  // Whether the next frame, or the next raw byte of the given value, must
  // wait until the wire has been seen empty.  While listening, a frame
  // goes only onto an empty wire.
  bool frame_must_wait() const { return frames_ahead >= (listening ? 1 : frames_ahead_limit); }
  bool raw_must_wait(uint8_t byte, uint8_t can) const {
    return byte == can && can_run == can_run_length - 1 && frame_must_wait();
  }
  void frame_written() {
    ++frames_ahead;
    can_run = 0;
    count_listened();
  }
  void raw_written(uint8_t byte, uint8_t can) {
    if (byte != can) {
      can_run = 0;
    } else if (++can_run == can_run_length) {
      frames_ahead += frames_ahead_limit;
      can_run = 0;
    }
    count_listened();
  }
  // A b_data went out: the listen begins; a b_nak from now on asks about
  // the data since the b_return, whatever its offset.
  void data_closed(int16_t bytes) {
    ++frames_ahead;
    can_run = 0;
    listening = true;
    listen_left = bytes;
    stale_open = false;
  }
  void returned_from(uint32_t offset, int16_t bytes) {
    data_closed(bytes);
    stale_offset = offset;
    stale_open = true;
  }
  // Whether the listen has counted its bytes and waits for the wire.
  bool listen_due() const { return listening && listen_left == 0; }
  // Whether a frame written now would fall within the listen's time.
  bool frame_in_listen() const { return listening && listen_left > 0; }
  // The listen's time has passed, on an empty wire.
  void listen_over() {
    listening = false;
    listen_left = 0;
    stale_open = false;
  }
  // The wire was seen empty; with the listen's bytes gone, the listen is over.
  void wire_empty() {
    frames_ahead = 0;
    if (listen_left == 0) {
      listening = false;
      stale_open = false;
    }
  }
  bool stale(uint32_t nak_offset) const { return stale_open && nak_offset == stale_offset; }

 private:
  void count_listened() {
    if (listen_left > 0) --listen_left;
  }
};
