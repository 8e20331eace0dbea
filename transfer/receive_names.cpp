// The local names of a received file: target_name, under which the finished
// file is stored in the current directory, and bad_name, the partial copy
// kept for recovery.  Names come from outside (the sender's announcement, the
// command line), so everything up to the last directory or drive separator is
// dropped and names that would leave the current directory are refused.
#include <cstring>

#include <cstdio>

#include "link/frames.h"
#include "screen/status_form.h"
#include "transfer/receive_state.h"

namespace receiving {
namespace {

constexpr int longest_name = 255; // what a host directory entry holds
constexpr size_t cut_length = 12; // an 8.3 name with its dot

bool is_separator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The part of name[0..length) after its last separator, into out.
bool take_base_name(const char* name, size_t length, char* out) {
  size_t start = 0;
  for (size_t i = 0; i < length; ++i)
    if (is_separator(name[i])) start = i + 1;
  if (length - start > size_t(longest_name)) return false;
  std::memcpy(out, name + start, length - start);
  out[length - start] = 0;
  return true;
}

// Control bytes make a name that cannot be typed, and that redraws a
// terminal when listed: such a name is refused.
bool has_control_byte(const char* name) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
    if (*p < 0x20 || *p == 0x7F) return true;
  return false;
}

// The name as it may be shown: control bytes as '?'.
void show_refused(const char* name) {
  char shown[61];
  size_t n = 0;
  for (; name[n] && n < sizeof shown - 1; ++n) {
    unsigned char c = static_cast<unsigned char>(name[n]);
    shown[n] = (c < 0x20 || c == 0x7F) ? '?' : char(c);
  }
  shown[n] = 0;
  std::snprintf(text_buf, sizeof text_buf, "Bad file name \"%s\"", shown);
}

} // namespace

void make_bad_name(const char* target, char* bad) {
  const char* dot = std::strchr(target, '.');
  const size_t length = std::strlen(target);
  if (dot) {
    // Everything from the first dot becomes ".BAD".
    const size_t stem = size_t(dot - target);
    std::memcpy(bad, target, stem);
    std::strcpy(bad + stem, ".BAD");
  } else {
    std::memcpy(bad, target, length);
    std::strcpy(bad + length, ".BAD");
    // An 8.3-style cut, but only where it leaves something of the extension:
    // for a longer name it would give the name itself or a part of it, which
    // may be another file.
    if (length <= cut_length - 2) bad[cut_length] = 0;
  }
  // A name that ends in ".BAD" itself (A.BAD) needs a further extension.
  if (std::strcmp(bad, target) == 0) std::strcpy(bad + length, ".BAD");
}

const char* choose_names(const char* given) {
  char source[name_room];
  const bool fits = given ? take_base_name(given, std::strlen(given), source)
                          : take_base_name(file_name(), strnlen(file_name(), file_name_size), source);
  if (!fits) return "Bad file name: too long";
  if (source[0] == 0 || std::strcmp(source, ".") == 0 || std::strcmp(source, "..") == 0 ||
      has_control_byte(source)) {
    show_refused(source);
    return text_buf;
  }
  std::strcpy(target_name, source);
  make_bad_name(target_name, bad_name);
  return nullptr;
}

} // namespace receiving
