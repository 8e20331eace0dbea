#include "platform/files.h"

#include <cerrno>
#include <string>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

bool file_exists(const char* name) {
  struct stat st;
  return name && stat(name, &st) == 0;
}

bool rename_no_replace(const char* from, const char* to) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails when `to` exists.
  if (link(from, to) != 0) return false;
  return unlink(from) == 0;
}

bool sync_file(FILE* file) {
  if (std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

bool set_file_note(const char* name, const char* key, const char* value) {
  std::string attribute = std::string("user.kestrel.") + key;
  return setxattr(name, attribute.c_str(), value, std::strlen(value), 0) == 0;
}

bool get_file_note(const char* name, const char* key, char* value, int size) {
  std::string attribute = std::string("user.kestrel.") + key;
  ssize_t n = getxattr(name, attribute.c_str(), value, size_t(size - 1));
  if (n < 0) return false;
  value[n] = 0;
  return true;
}

bool set_modification_time(int fd, uint32_t seconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = 0;
  return futimens(fd, times) == 0;
}
