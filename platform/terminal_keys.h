// Turning the bytes a terminal sends into keystrokes of the PC keyboard.
//
// A terminal sends most keys as one byte, but the cursor and function keys
// as escape sequences (ESC [ A, ESC O P, ESC [ 1 5 ~), and the ESC key as a
// lone ESC.  The two are told apart by time: an ESC that is followed within
// escape_wait_ms by more bytes begins a sequence.
//
//   state     byte                  result
//   ground    ESC                   -> escape (waits)
//   ground    other                 the byte as a key (DEL 7Fh as backspace 8)
//   escape    [                     -> csi          O -> ss3
//   escape    ESC                   key 27 for the first ESC, -> escape
//   escape    other                 the byte alone (Alt+key: the ESC is dropped)
//   escape    (time-out)            key 27
//   csi       parameter/intermediate collected (30h-3Fh, 20h-2Fh)
//   csi       final 40h-7Eh         the sequence's key, or nothing if unknown
//   ss3       any                   the sequence's key, or nothing if unknown
//   csi, ss3  (time-out)            Alt+[ / Alt+O if nothing followed, else nothing
//
// Cursor and function keys become the PC's extended key codes (scan code in
// the high byte, 0 in the low byte: Up 4800h, F1 3B00h), never 27.  Sequences
// that are not keys (mouse, focus and terminal reports) are dropped whole.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// How long after an ESC the next byte still belongs to a sequence.
constexpr int64_t escape_wait_ms = 30;
// How long a sequence that has begun may pause between its bytes.
constexpr int64_t sequence_wait_ms = 150;

struct key_decoder {
  enum class state : uint8_t { ground, escape, csi, csi_bracket, ss3 };
  state now = state::ground;
  std::string sequence;  // the bytes after ESC [ so far
  int64_t last_byte_ms = 0;
};

// One byte from the terminal, received at now_ms; the keys it completes are
// appended to keys.
void decode_key_byte(key_decoder& decoder, uint8_t byte, int64_t now_ms,
                     std::vector<uint16_t>& keys);
// Time has passed without a byte: a pending ESC whose wait is over is the
// ESC key.
void decode_key_idle(key_decoder& decoder, int64_t now_ms, std::vector<uint16_t>& keys);
// The input has ended: whatever is pending is decided now.
void decode_key_end(key_decoder& decoder, std::vector<uint16_t>& keys);
// Milliseconds until decode_key_idle can decide something (0 or more), or -1
// when nothing is pending.
int64_t decode_key_wait_ms(const key_decoder& decoder, int64_t now_ms);
