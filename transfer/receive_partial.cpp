// The partial file under bad_name: made, continued, emptied or kept aside.
//
// Everything is decided from the open file, never from a second look at its
// name: an existing partial is opened once without following a link, looked
// at with fstat, and written only when it is a regular file with no other
// name (a hard link would carry the writes outside the folder), not locked
// by another receive, and possibly this announcement's.  The receive then
// holds an exclusive lock on it until it ends, so that no other receive
// continues it or moves it aside meanwhile.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "link/frames.h"
#include "platform/folder_files.h"
#include "screen/status_form.h"
#include "transfer/receive_file.h"
#include "transfer/receive_state.h"

namespace receiving {
namespace {

constexpr const char* note_key = "announcement";
constexpr int kept_name_tries = 999;
constexpr int note_room = 64;
constexpr uint32_t verified_tail = 4096; // asked for again before a partial is continued
constexpr int kept_aside_limit = 3;

// The announcement in the b_init buffer as recorded with its partial file.
void describe_announcement(char* out, size_t room) {
  std::snprintf(out, room, "%.14s %lu %lu", file_name(), static_cast<unsigned long>(file_size()),
                static_cast<unsigned long>(file_time()));
}

// A name beside bad_name that is free now: bad_name.1, .2, ...
template <typename Try> bool beside_bad_name(char* out, size_t room, Try try_name) {
  for (int n = 1; n <= kept_name_tries; ++n) {
    std::snprintf(out, room, "%s.%d", bad_name, n);
    if (std::strcmp(out, target_name) == 0) continue;
    if (try_name(out)) return true;
    if (errno != EEXIST) return false;
  }
  errno = EEXIST;
  return false;
}

// A partial that this announcement may continue: no longer than the file,
// and, where the file system keeps notes, noted with this announcement.
// Its contents are checked later, against the data sent again.
bool may_belong(int fd, const file_facts& facts) {
  if (facts.size > file_size()) return false;
  char recorded[note_room];
  if (!get_note(fd, note_key, recorded, note_room)) return true;
  char announced[note_room];
  describe_announcement(announced, sizeof announced);
  return std::strcmp(recorded, announced) == 0;
}

// The open partial becomes receive_stream; the lock stays with guard_fd.
flow attach_stream(int writable) {
  char note[note_room];
  describe_announcement(note, sizeof note);
  // Where no note can be written, none may be left from before either: a
  // stale one would vouch for another announcement.
  if (!set_note(writable, note_key, note) && !remove_note(writable, note_key)) {
    close_descriptor(writable);
    return refuse_for("Cannot note", bad_name);
  }
  receive_stream = fdopen(writable, "r+b");
  if (!receive_stream) {
    close_descriptor(writable);
    return refuse_for("Cannot open", bad_name);
  }
  stream_buf = static_cast<char*>(std::malloc(stream_buffer_size));
  if (!stream_buf || std::setvbuf(receive_stream, stream_buf, _IOFBF, stream_buffer_size) != 0) {
    send_give_up_burst();
    show_field(field_message, "Setvbuf error");
    close_partial();
    return end_receive(-1);
  }
  if (std::fseek(receive_stream, 0, SEEK_END) != 0) return refuse_for("Cannot open", bad_name);
  unflushed = 0;
  return flow::go_on;
}

// Continues (or, under "/off", empties) the partial open on `fd`, which
// holds its lock.
flow continue_partial(int fd, const file_facts& facts) {
  const int writable = reopen_for_writing(fd);
  if (writable < 0) {
    close_descriptor(fd);
    return refuse_for("Cannot open", bad_name);
  }
  guard_fd = fd;
  if (!recovery_on && !empty_file(writable)) {
    close_descriptor(writable);
    return refuse_for("Cannot empty", bad_name);
  }
  const uint32_t length = recovery_on ? uint32_t(facts.size) : 0;
  partial_unused = !recovery_on;
  if (attach_stream(writable) == flow::ended) return flow::ended;
  // The partial's tail is asked for again and compared before anything is
  // added to it: a file changed in place keeps its name, size and time.
  verify_end = length;
  file_offset = length - std::min(length, verified_tail);
  return flow::go_on;
}

} // namespace

flow refuse(const char* message) {
  send_give_up_burst();
  show_field(field_message, message);
  return end_receive(-1);
}

flow refuse_for(const char* what, const char* name) {
  const int cause = errno;
  std::snprintf(text_buf, sizeof text_buf, "%s %.30s: %s", what, name, std::strerror(cause));
  return refuse(text_buf);
}

flow refuse_held(const char* name, file_hold hold) {
  if (hold == file_hold::failed) return refuse_for("Cannot lock", name);
  std::snprintf(text_buf, sizeof text_buf, "%.30s in use by another %s", name,
                hold == file_hold::by_another_receive ? "receive" : "program");
  return refuse(text_buf);
}

flow hold_target() {
  const int fd = open_to_examine(folder_fd, target_name);
  file_facts facts{};
  // Only a plain file can be locked and in use; a link or anything else
  // that cannot be opened is only a name that the rename replaces.
  if (fd < 0 || !facts_of(fd, facts) || !facts.regular) {
    close_descriptor(fd);
    return flow::go_on;
  }
  if (const file_hold hold = hold_exclusive(fd); hold != file_hold::taken) {
    const int cause = errno;
    close_descriptor(fd);
    errno = cause;
    return refuse_held(target_name, hold == file_hold::failed ? hold : file_hold::by_another_program);
  }
  target_guard_fd = fd;
  return flow::go_on;
}

flow open_fresh_partial() {
  const int writable = create_new(folder_fd, bad_name);
  if (writable < 0) return refuse_for("Cannot create", bad_name);
  // Another receive may have found the new file before the lock.
  if (const file_hold hold = hold_exclusive(writable); hold != file_hold::taken) {
    const int cause = errno;
    close_descriptor(writable);
    errno = cause;
    return refuse_held(bad_name, hold);
  }
  guard_fd = dup(writable); // shares the lock, which lasts while one is open
  if (guard_fd < 0) {
    close_descriptor(writable);
    return refuse_for("Cannot open", bad_name);
  }
  verify_end = 0;
  file_offset = 0;
  partial_unused = true;
  return attach_stream(writable);
}

flow keep_old_partial() {
  if (kept_aside >= kept_aside_limit) {
    std::snprintf(text_buf, sizeof text_buf, "Error: %d partial files kept aside in this run", kept_aside);
    return refuse(text_buf);
  }
  ++kept_aside;
  char kept[name_room + 8];
  if (beside_bad_name(kept, sizeof kept,
                      [](const char* name) { return rename_in_folder(folder_fd, bad_name, name, false); })) {
    std::snprintf(text_buf, sizeof text_buf, "Kept old %.30s as %.36s", bad_name, kept);
    show_field(field_message, text_buf);
    note_name(last_receive.kept_old, bad_name);
    note_name(last_receive.kept_as, kept);
    last_receive.continued[0] = 0; // what was continued, if anything, is what was moved
    return flow::go_on;
  }
  // What cannot be moved is left alone; this receive writes beside it.
  char fresh[name_room + 8];
  if (!beside_bad_name(fresh, sizeof fresh, [](const char* name) {
        file_facts ignored;
        if (facts_of_name(folder_fd, name, ignored)) {
          errno = EEXIST;
          return false;
        }
        return errno == ENOENT;
      }))
    return refuse_for("Cannot move", bad_name);
  std::snprintf(text_buf, sizeof text_buf, "Cannot move %.24s, writing %.24s", bad_name, fresh);
  show_field(field_message, text_buf);
  std::strcpy(bad_name, fresh);
  return flow::go_on;
}

flow take_partial() {
  const int fd = open_to_examine(folder_fd, bad_name);
  if (fd < 0) {
    // Nothing there (or a name no file can have: the creation says so).
    if (errno == ENOENT || errno == ENAMETOOLONG) return open_fresh_partial();
    // Anything else that is there but cannot be looked at is moved aside.
    if (errno != ELOOP && errno != EACCES && errno != EPERM && errno != ENXIO)
      return refuse_for("Cannot open", bad_name);
  }
  file_facts facts{};
  // A link (not opened: ELOOP), or anything but a plain file of one name, is
  // never written: it is moved aside.
  if (fd < 0 || !facts_of(fd, facts) || !facts.regular || facts.links != 1) {
    close_descriptor(fd);
    if (keep_old_partial() == flow::ended) return flow::ended;
    return open_fresh_partial();
  }
  if (const file_hold hold = hold_exclusive(fd); hold != file_hold::taken) {
    const int cause = errno;
    close_descriptor(fd);
    errno = cause;
    return refuse_held(bad_name, hold);
  }
  if (!may_belong(fd, facts)) {
    // Moved while still locked, so that no other receive takes it meanwhile.
    const flow step = keep_old_partial();
    close_descriptor(fd);
    if (step == flow::ended) return flow::ended;
    return open_fresh_partial();
  }
  return continue_partial(fd, facts);
}

flow start_partial_anew() {
  // Nothing was written to the old partial: its tail did not match.
  finish_background_flush();
  std::fclose(receive_stream);
  receive_stream = nullptr;
  release_stream_buffer();
  const flow step = keep_old_partial();
  close_descriptor(guard_fd);
  guard_fd = -1;
  if (step == flow::ended) return flow::ended;
  return open_fresh_partial();
}

} // namespace receiving
