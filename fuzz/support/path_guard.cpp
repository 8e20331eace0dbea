// The file system calls that create, change or remove an entry, taken over
// for the fuzz targets: while the guard is armed, each must name a plain
// entry of the current directory, else the run aborts with the call and the
// name.  The program's own code and the C++ library reach these through the
// C library's entry points, which a definition in the executable overrides;
// each forwards to the C library's own function.
#include <dlfcn.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_machine.h"

namespace {

// Constant-initialised, so calls made before main already find the guard off.
std::atomic<bool> armed{false};

// Null and empty names fail too; null is tested first because strchr needs a string.
bool plain_entry(const char* name) {
  return name != nullptr && name[0] != 0 && std::strchr(name, '/') == nullptr &&
         std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

void check(const char* call, const char* name) {
  // An unarmed guard lets any name through. fuzz_fail disarms it before reporting, so the report
  // cannot trip it again.
  if (armed.load() && !plain_entry(name))
    fuzz_fail("write outside the current directory:", std::string(call) + "(\"" + (name ? name : "(null)") + "\")");
}

bool is_current_directory(int dir) {
  struct stat given, current;
  // Device and inode together identify the directory however the descriptor was opened; a failed
  // fstat or stat counts as no match.
  return fstat(dir, &given) == 0 && stat(".", &current) == 0 && given.st_dev == current.st_dev &&
         given.st_ino == current.st_ino;
}

// An open file named through /proc/self/fd: allowed when the file it stands
// for is an entry of the current directory.
bool open_file_here(const char* name) {
  static const char prefix[] = "/proc/self/fd/";
  if (!name || std::strncmp(name, prefix, sizeof prefix - 1) != 0) return false;
  char target[4096], here[4096];
  // readlink adds no terminator, so one byte is kept back for it.
  const ssize_t n = readlink(name, target, sizeof target - 1);
  if (n <= 0 || !getcwd(here, sizeof here)) return false;
  target[n] = 0;
  const char* slash = std::strrchr(target, '/');
  // The part before the last slash must equal the current directory in length and text: from
  // /tmp/r/work, /tmp/r/work/A passes, while /tmp/r/work2/A and /tmp/r/work/s/A do not.
  return slash && size_t(slash - target) == std::strlen(here) && std::strncmp(target, here, size_t(slash - target)) == 0 &&
         plain_entry(slash + 1);
}

// A null name is never plain, so while armed check(call, nullptr) reports a foreign directory
// whatever the entry is called.
void check_at(const char* call, int dir, const char* name) {
  // A directory of its own is not ours to allow, unless it is this one.
  if (dir != AT_FDCWD && !is_current_directory(dir)) check(call, nullptr);
  // On Linux, linkat can give an unnamed O_TMPFILE file its name through such a path.
  if (dir == AT_FDCWD && open_file_here(name)) return;
  check(call, name);
}

bool writes(const char* mode) { return mode && std::strpbrk(mode, "wa+") != nullptr; }
// O_CREAT and O_TRUNC count even with O_RDONLY, since they can create or empty a file.
bool writes(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// RTLD_NEXT finds the definition that follows this executable's own; calling the function by name
// would come back to the override. Callers keep the result in a function-local static, so each
// lookup is made once, on first use.
template <typename F> F real(const char* name) {
  static_assert(sizeof(F) == sizeof(void*));
  void* found = dlsym(RTLD_NEXT, name);
  if (!found) fuzz_fail("no C library function", name);
  F f;
  std::memcpy(&f, &found, sizeof f);
  return f;
}

mode_t mode_argument(int flags, va_list args) {
  // Callers pass a mode only when a file may be created, and reading a missing one is undefined.
  // O_TMPFILE includes the O_DIRECTORY bit, so the whole mask is compared: O_DIRECTORY alone must
  // not match.
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

} // namespace

// Applies to the whole process. Keep it off while scratch_dir is built or destroyed, because those
// steps name absolute paths, which the check rejects.
void path_guard_arm(bool on) { armed.store(on); }

extern "C" {

FILE* fopen(const char* name, const char* mode) {
  static auto f = real<FILE* (*)(const char*, const char*)>("fopen");
  // Only modes that can write are checked, so a plain read may name any path.
  if (writes(mode)) check("fopen", name);
  return f(name, mode);
}

FILE* fopen64(const char* name, const char* mode) {
  static auto f = real<FILE* (*)(const char*, const char*)>("fopen64");
  if (writes(mode)) check("fopen64", name);
  return f(name, mode);
}

int open(const char* name, int flags, ...) {
  static auto f = real<int (*)(const char*, int, ...)>("open");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  // check_at rather than check, so that a /proc/self/fd path to a file in this directory passes.
  if (writes(flags)) check_at("open", AT_FDCWD, name);
  return f(name, flags, mode);
}

int open64(const char* name, int flags, ...) {
  static auto f = real<int (*)(const char*, int, ...)>("open64");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (writes(flags)) check_at("open64", AT_FDCWD, name);
  return f(name, flags, mode);
}

int openat(int dir, const char* name, int flags, ...) {
  static auto f = real<int (*)(int, const char*, int, ...)>("openat");
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  if (writes(flags)) check_at("openat", dir, name);
  return f(dir, name, flags, mode);
}

int creat(const char* name, mode_t mode) {
  static auto f = real<int (*)(const char*, mode_t)>("creat");
  check("creat", name);
  return f(name, mode);
}

int rename(const char* from, const char* to) {
  static auto f = real<int (*)(const char*, const char*)>("rename");
  // A rename takes away one entry and makes another, so both names must pass before the call is
  // forwarded.
  check("rename", from);
  check("rename", to);
  return f(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto f = real<int (*)(int, const char*, int, const char*)>("renameat");
  check_at("renameat", from_dir, from);
  check_at("renameat", to_dir, to);
  return f(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
  static auto f = real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
  check_at("renameat2", from_dir, from);
  check_at("renameat2", to_dir, to);
  return f(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  static auto f = real<int (*)(const char*, const char*)>("link");
  check("link", from);
  check("link", to);
  return f(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  static auto f = real<int (*)(int, const char*, int, const char*, int)>("linkat");
  check_at("linkat", from_dir, from);
  check_at("linkat", to_dir, to);
  return f(from_dir, from, to_dir, to, flags);
}

int symlink(const char* target, const char* name) {
  static auto f = real<int (*)(const char*, const char*)>("symlink");
  // Only the new link's name is checked; the target is just the text the link will hold.
  check("symlink", name);
  return f(target, name);
}

int unlink(const char* name) {
  static auto f = real<int (*)(const char*)>("unlink");
  check("unlink", name);
  return f(name);
}

int unlinkat(int dir, const char* name, int flags) {
  static auto f = real<int (*)(int, const char*, int)>("unlinkat");
  // The same rule holds with AT_REMOVEDIR, which makes the call remove a directory.
  check_at("unlinkat", dir, name);
  return f(dir, name, flags);
}

int remove(const char* name) {
  static auto f = real<int (*)(const char*)>("remove");
  // Checked here because the C library's remove need not reach unlink or rmdir through these
  // overrides.
  check("remove", name);
  return f(name);
}

int mkdir(const char* name, mode_t mode) {
  static auto f = real<int (*)(const char*, mode_t)>("mkdir");
  check("mkdir", name);
  return f(name, mode);
}

int rmdir(const char* name) {
  static auto f = real<int (*)(const char*)>("rmdir");
  check("rmdir", name);
  return f(name);
}

int truncate(const char* name, off_t length) {
  static auto f = real<int (*)(const char*, off_t)>("truncate");
  // Changes a file's length by name, with no open call for the guard to see.
  check("truncate", name);
  return f(name, length);
}

int setxattr(const char* name, const char* key, const void* value, size_t size, int flags) {
  static auto f = real<int (*)(const char*, const char*, const void*, size_t, int)>("setxattr");
  check("setxattr", name);
  return f(name, key, value, size, flags);
}

int lsetxattr(const char* name, const char* key, const void* value, size_t size, int flags) {
  static auto f = real<int (*)(const char*, const char*, const void*, size_t, int)>("lsetxattr");
  // Unlike setxattr, this call acts on a symbolic link itself, not on the file it leads to.
  check("lsetxattr", name);
  return f(name, key, value, size, flags);
}

int chmod(const char* name, mode_t mode) {
  static auto f = real<int (*)(const char*, mode_t)>("chmod");
  check("chmod", name);
  return f(name, mode);
}

} // extern "C"
