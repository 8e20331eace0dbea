#include "platform/files.h"

#include <sys/stat.h>
#include <unistd.h>

bool file_exists(const char* name) {
  struct stat st;
  return name && stat(name, &st) == 0;
}

bool sync_file(FILE* file) {
  if (std::fflush(file) != 0) return false;
  return fsync(fileno(file)) == 0;
}
