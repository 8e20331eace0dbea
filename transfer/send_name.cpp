#include "transfer/send_name.h"

#include <cstring>

#include "link/frames.h"

bool announced_name(const char* path, char* out) {
  const char* base = path;
  for (const char* p = path; *p != 0; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;

  std::memset(out, 0, file_name_size);
  constexpr size_t room = file_name_size - 1; // the terminator stays
  const size_t length = std::strlen(base);
  if (length <= room) {
    std::memcpy(out, base, length);
    return false;
  }
  // Keep the extension (from the last dot, when the dot does not begin the
  // name) with at least one character before it; an extension too long for
  // that is cut like the rest of the name.
  const char* dot = std::strrchr(base, '.');
  size_t extension = dot != nullptr && dot != base ? std::strlen(dot) : 0;
  if (extension >= room) extension = 0;
  const size_t stem = room - extension;
  std::memcpy(out, base, stem);
  std::memcpy(out + stem, base + length - extension, extension);
  return true;
}
