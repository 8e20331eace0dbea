// Files of one folder reached through the folder's descriptor and through
// descriptors of the files themselves, so that a file that was checked is the
// file that is written, renamed or named: no step looks a name up again to
// find a file that an earlier step decided about.  Every routine that can
// fail returns -1 or false and leaves the cause in errno.
#pragma once
#include <cstddef>
#include <cstdint>

// What fstat tells about an open file, or lstat about a name.
struct file_facts {
  bool regular;
  bool directory;
  uint64_t links;
  uint64_t device, inode;
  uint64_t size;
};
bool same_file(const file_facts& a, const file_facts& b);

int open_folder(const char* path); // a descriptor of the folder, or -1
void close_descriptor(int fd);     // -1 is let be

bool facts_of(int fd, file_facts& facts);
// The name itself, a link not followed; false (errno ENOENT) when nothing is there.
bool facts_of_name(int folder, const char* name, file_facts& facts);

// An existing file opened to be looked at: read-only, never through a link
// (errno ELOOP), never blocking (a FIFO), never as the controlling terminal.
int open_to_examine(int folder, const char* name);
// The same open file once more, for reading and writing, without a name.
int reopen_for_writing(int fd);
// A new file for reading and writing; fails (errno EEXIST) when anything,
// a dangling link included, has the name.
int create_new(int folder, const char* name);

// An exclusive hold on the open file for as long as a descriptor of it
// stays open (a flock, marked as a receive's by a record lock far beyond any
// data).  Refused when anyone else has a lock on the file: another receive
// its hold, another program a flock or a record lock (fcntl) of its own.
enum class file_hold { taken, by_another_receive, by_another_program, failed /* errno */ };
file_hold hold_exclusive(int fd);
// Whether another program has a record lock on the file's data now.
bool record_locked_by_others(int fd);

// Rename within the folder; without `replace` it fails (errno EEXIST) when
// `to` exists.
bool rename_in_folder(int folder, const char* from, const char* to, bool replace);
bool unlink_in_folder(int folder, const char* name);
// A further name in the folder for an open file (whatever its names are now).
bool name_open_file(int fd, int folder, const char* name);

bool read_exactly(int fd, void* into, size_t length, uint64_t offset);
bool empty_file(int fd);

// A note kept with an open file (an extended attribute): false where the file
// system keeps none (errno ENOTSUP) or on another failure.
bool set_note(int fd, const char* key, const char* value);
bool get_note(int fd, const char* key, char* value, int size);
bool remove_note(int fd, const char* key); // true also when there was none

// Writing the file's data to the disk beside the main line: at most one
// flush runs at a time (false: one still runs, nothing started).  The
// descriptor must stay open until finish_background_flush, which waits for
// it and tells whether every flush since the last call succeeded.
bool start_background_flush(int fd);
bool finish_background_flush();
