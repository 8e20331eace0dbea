/*
 * Wraps stat, fsync and futimens so that each answers with a plain bool.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

bool file_exists(const char* name) {
  struct stat st;
  return name && stat(name, &st) == 0;
}

bool sync_file(FILE* file) {
  // fsync covers only what the kernel holds, so the stream's buffer goes first.
  if (std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}

bool set_modification_time(int fd, uint32_t seconds) {
  // futimens takes the access time first, then the modification time.
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = 0;
  return futimens(fd, times) == 0;
}
