#include "platform/folder_files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

void take_facts(const struct stat& st, file_facts& facts) {
  facts.regular = S_ISREG(st.st_mode);
  facts.directory = S_ISDIR(st.st_mode);
  facts.links = uint64_t(st.st_nlink);
  facts.device = uint64_t(st.st_dev);
  facts.inode = uint64_t(st.st_ino);
  facts.size = uint64_t(st.st_size);
}

std::string note_attribute(const char* key) {
  std::string name = "user.kestrel.";
  name.append(key);
  return name;
}

// The open file as a path that the kernel resolves to the file itself.
std::string own_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::thread flusher;
std::atomic<bool> flushing{false};
std::atomic<bool> flush_failed{false};

} // namespace

bool same_file(const file_facts& a, const file_facts& b) { return a.device == b.device && a.inode == b.inode; }

int open_folder(const char* path) { return open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

void close_descriptor(int fd) {
  if (fd >= 0) close(fd);
}

bool facts_of(int fd, file_facts& facts) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  take_facts(st, facts);
  return true;
}

bool facts_of_name(int folder, const char* name, file_facts& facts) {
  struct stat st;
  if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  take_facts(st, facts);
  return true;
}

int open_to_examine(int folder, const char* name) {
  return openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int reopen_for_writing(int fd) {
  file_facts before, after;
  if (!facts_of(fd, before)) return -1;
  const int writable = open(own_path(fd).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (writable < 0) return -1;
  if (!facts_of(writable, after) || !same_file(before, after)) { // cannot happen; never write elsewhere
    close(writable);
    errno = ESTALE;
    return -1;
  }
  return writable;
}

int create_new(int folder, const char* name) {
  return openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
}

namespace {

// The byte whose shared record lock marks a receive's hold: far beyond any
// file's data, so that no program locking data meets it.
constexpr off_t receive_mark = off_t(1) << 62;

// A record lock of another owner (another open file, another process)
// that a write lock on [start, start + length) would meet; -1 when it
// cannot be told.
int others_lock(int fd, off_t start, off_t length) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = start;
  probe.l_len = length;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return -1;
  return probe.l_type != F_UNLCK;
}

bool mark_lock(int fd, short type) {
  struct flock mark {};
  mark.l_type = type;
  mark.l_whence = SEEK_SET;
  mark.l_start = receive_mark;
  mark.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &mark) == 0;
}

int take_flock(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

} // namespace

file_hold hold_exclusive(int fd) {
  // The mark first, so that a receive that holds the flock is always seen
  // marked.  Where record locks cannot be had at all, the flock alone
  // keeps receives apart.
  const bool marked = mark_lock(fd, F_RDLCK);
  if (!marked && (errno == EAGAIN || errno == EACCES)) return file_hold::by_another_program; // a write lock there
  if (const int cause = take_flock(fd)) {
    const bool receive = cause == EWOULDBLOCK && others_lock(fd, receive_mark, 1) == 1;
    if (marked) mark_lock(fd, F_UNLCK);
    if (cause != EWOULDBLOCK) {
      errno = cause;
      return file_hold::failed;
    }
    errno = cause;
    return receive ? file_hold::by_another_receive : file_hold::by_another_program;
  }
  if (record_locked_by_others(fd)) {
    flock(fd, LOCK_UN);
    if (marked) mark_lock(fd, F_UNLCK);
    errno = EWOULDBLOCK;
    return file_hold::by_another_program;
  }
  return file_hold::taken;
}

bool record_locked_by_others(int fd) { return others_lock(fd, 0, receive_mark) == 1; }

bool rename_in_folder(int folder, const char* from, const char* to, bool replace) {
  if (replace) return renameat(folder, from, folder, to) == 0;
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails when `to` exists.
  if (linkat(folder, from, folder, to, 0) != 0) return false;
  return unlinkat(folder, from, 0) == 0;
}

bool unlink_in_folder(int folder, const char* name) { return unlinkat(folder, name, 0) == 0; }

bool name_open_file(int fd, int folder, const char* name) {
  return linkat(AT_FDCWD, own_path(fd).c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

bool read_exactly(int fd, void* into, size_t length, uint64_t offset) {
  char* at = static_cast<char*>(into);
  while (length > 0) {
    const ssize_t n = pread(fd, at, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO; // shorter than it was
      return false;
    }
    at += n;
    length -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

bool empty_file(int fd) { return ftruncate(fd, 0) == 0; }

bool set_note(int fd, const char* key, const char* value) {
  return fsetxattr(fd, note_attribute(key).c_str(), value, std::char_traits<char>::length(value), 0) == 0;
}

bool get_note(int fd, const char* key, char* value, int size) {
  const ssize_t n = fgetxattr(fd, note_attribute(key).c_str(), value, size_t(size - 1));
  if (n < 0) return false;
  value[n] = 0;
  return true;
}

bool remove_note(int fd, const char* key) {
  return fremovexattr(fd, note_attribute(key).c_str()) == 0 || errno == ENODATA || errno == ENOTSUP;
}

bool start_background_flush(int fd) {
  if (flushing.load()) return false;
  if (flusher.joinable()) flusher.join();
  flushing.store(true);
  flusher = std::thread([fd] {
    // Its error would be reported to this call only, never to a later
    // fsync of the same file: it is kept for finish_background_flush.
    if (fdatasync(fd) != 0) flush_failed.store(true);
    flushing.store(false);
  });
  return true;
}

bool finish_background_flush() {
  if (flusher.joinable()) flusher.join();
  return !flush_failed.exchange(false);
}
