#include "platform/terminal_keys.h"

#include <cstdlib>

namespace {

using state = key_decoder::state;

constexpr uint8_t escape = 27;
constexpr size_t longest_sequence = 32; // no key is longer; reports may be

// The PC's extended key codes.
constexpr uint16_t key_up = 0x4800, key_down = 0x5000, key_right = 0x4D00, key_left = 0x4B00,
                   key_home = 0x4700, key_end = 0x4F00, key_page_up = 0x4900,
                   key_page_down = 0x5100, key_insert = 0x5200, key_delete = 0x5300,
                   key_back_tab = 0x0F00, key_f11 = 0x8500, key_f12 = 0x8600;
constexpr uint16_t function_key(int n) { return static_cast<uint16_t>((0x3A + n) << 8); } // F1..F10

// The key of a final letter after ESC [ or ESC O (0: none).
uint16_t letter_key(char letter) {
  switch (letter) {
    case 'A': return key_up;
    case 'B': return key_down;
    case 'C': return key_right;
    case 'D': return key_left;
    case 'H': return key_home;
    case 'F': return key_end;
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    default: return 0;
  }
}

// The key of ESC [ n ~ (0: none).
uint16_t tilde_key(int n) {
  switch (n) {
    case 1: case 7: return key_home;
    case 2: return key_insert;
    case 3: return key_delete;
    case 4: case 8: return key_end;
    case 5: return key_page_up;
    case 6: return key_page_down;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: return key_f11;
    case 24: return key_f12;
    default: return 0;
  }
}

// The key of a complete ESC [ sequence: parameters and intermediates in
// `body`, then the final byte (0: none).  Modifier parameters (ESC [ 1 ; 5 A
// for Ctrl+Up) are ignored; private sequences (ESC [ < ..., ESC [ ? ...) are
// reports, not keys.
uint16_t csi_key(const std::string& body, char final_byte) {
  if (!body.empty() && (body[0] < '0' || body[0] > ';')) return 0;
  if (final_byte == '~') return tilde_key(std::atoi(body.c_str()));
  if (final_byte == 'Z') return key_back_tab;
  // F1-F4 with a modifier come as ESC [ 1 ; m P..S; a cursor position report
  // (ESC [ row ; column R) is not a key.
  if (final_byte >= 'P' && final_byte <= 'S' && !body.empty() && body.rfind("1;", 0) != 0)
    return 0;
  return letter_key(final_byte);
}

void push(std::vector<uint16_t>& keys, uint16_t key) {
  if (key != 0) keys.push_back(key);
}

void ground_byte(key_decoder& decoder, uint8_t byte, std::vector<uint16_t>& keys) {
  if (byte == escape) {
    decoder.now = state::escape;
    return;
  }
  // The PC's Backspace key gives 8; terminals send DEL for it.
  keys.push_back(byte == 0x7F ? 8 : byte);
}

} // namespace

void decode_key_idle(key_decoder& decoder, int64_t now_ms, std::vector<uint16_t>& keys) {
  const int64_t waited = now_ms - decoder.last_byte_ms;
  switch (decoder.now) {
    case state::ground:
      return;
    case state::escape:
      if (waited < escape_wait_ms) return;
      keys.push_back(escape);
      break;
    case state::csi:
    case state::csi_bracket:
    case state::ss3:
      if (waited < sequence_wait_ms) return;
      // A lone "ESC [" or "ESC O" was Alt with that key; a sequence cut
      // short is dropped.
      if (decoder.now == state::ss3) keys.push_back('O');
      if (decoder.now == state::csi && decoder.sequence.empty()) keys.push_back('[');
      break;
  }
  decoder.now = state::ground;
  decoder.sequence.clear();
}

void decode_key_end(key_decoder& decoder, std::vector<uint16_t>& keys) {
  decode_key_idle(decoder, decoder.last_byte_ms + sequence_wait_ms, keys);
}

int64_t decode_key_wait_ms(const key_decoder& decoder, int64_t now_ms) {
  if (decoder.now == state::ground) return -1;
  const int64_t wait = decoder.now == state::escape ? escape_wait_ms : sequence_wait_ms;
  const int64_t left = decoder.last_byte_ms + wait - now_ms;
  return left > 0 ? left : 0;
}

void decode_key_byte(key_decoder& decoder, uint8_t byte, int64_t now_ms,
                     std::vector<uint16_t>& keys) {
  decode_key_idle(decoder, now_ms, keys);
  decoder.last_byte_ms = now_ms;
  switch (decoder.now) {
    case state::ground:
      ground_byte(decoder, byte, keys);
      return;
    case state::escape:
      if (byte == '[') {
        decoder.now = state::csi;
      } else if (byte == 'O') {
        decoder.now = state::ss3;
      } else if (byte == escape) {
        keys.push_back(escape); // the first ESC was the ESC key; the second waits
      } else {
        decoder.now = state::ground;
        ground_byte(decoder, byte, keys);
      }
      return;
    case state::ss3:
      decoder.now = state::ground;
      if (byte >= 0x40 && byte <= 0x7E) {
        push(keys, letter_key(static_cast<char>(byte)));
      } else {
        ground_byte(decoder, byte, keys); // not a sequence after all
      }
      return;
    case state::csi_bracket: // the Linux console's F1-F5: ESC [ [ A..E
      decoder.now = state::ground;
      if (byte >= 'A' && byte <= 'E') push(keys, function_key(byte - 'A' + 1));
      return;
    case state::csi:
      if (byte == '[' && decoder.sequence.empty()) {
        decoder.now = state::csi_bracket;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        if (decoder.sequence.size() < longest_sequence) {
          decoder.sequence += static_cast<char>(byte);
        } else {
          decoder.sequence[0] = '?'; // too long for a key: dropped at its final byte
        }
      } else if (byte >= 0x40 && byte <= 0x7E) {
        push(keys, csi_key(decoder.sequence, static_cast<char>(byte)));
        decoder.now = state::ground;
        decoder.sequence.clear();
      } else {
        // A control byte breaks the sequence off; the byte is a key of its own.
        decoder.now = state::ground;
        decoder.sequence.clear();
        ground_byte(decoder, byte, keys);
      }
      return;
  }
}
