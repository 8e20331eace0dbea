/*
 * Walks the input once from left to right, asking at each position how many bytes form the next
 * UTF-8 character. A well-formed character that is no control is copied unchanged; a control
 * character is escaped byte by byte. Where no character starts, a single byte is escaped and
 * decoding resumes at the next one, so valid text after a bad byte survives.
 */
#include "platform/visible_text.h"

#include <cstdint>

namespace {

// The length of the well-formed UTF-8 sequence that starts at text[at], or
// 0 when none does (a stray continuation byte, an overlong form, a
// surrogate, a code point above U+10FFFF, a sequence cut short).
size_t sequence_length(std::string_view text, size_t at) {
  // Past the end this yields 0, which is no continuation byte, so a sequence cut short fails
  // without a length check.
  const auto byte = [&](size_t i) { return at + i < text.size() ? uint8_t(text[at + i]) : uint8_t(0); };
  const uint8_t lead = byte(0);
  const auto continuation = [&](size_t i, uint8_t low = 0x80, uint8_t high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // E0 80 80 would be an overlong U+0000, ED A0 80 the surrogate U+D800.
    const uint8_t low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    const uint8_t low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

bool is_control(std::string_view text, size_t at, size_t length) {
  const uint8_t lead = uint8_t(text[at]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && uint8_t(text[at + 1]) <= 0x9F; // U+0080..U+009F
}

void escape(std::string& out, uint8_t byte) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\x";
  out += digits[byte >> 4];
  out += digits[byte & 15];
}

} // namespace

std::string visible_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = sequence_length(text, at);
    if (length == 0 || is_control(text, at, length)) {
      for (size_t i = 0; i < (length ? length : 1); ++i) escape(out, uint8_t(text[at + i]));
      at += length ? length : 1;
      continue;
    }
    out.append(text, at, length);
    at += length;
  }
  return out;
}
