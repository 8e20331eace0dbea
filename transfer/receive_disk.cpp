// The received file on disk: blocks appended to the partial file under
// bad_name (or, for the tail of a continued partial, compared with what it
// holds), its data flushed to the disk as it grows, the failure exit that
// keeps it there for a later resume, and the successful end that gives the
// complete file its name.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/frames.h"
#include "platform/files.h"
#include "platform/folder_files.h"
#include "screen/status_form.h"
#include "serial/ticks.h"
#include "transfer/receive_file.h"
#include "transfer/receive_state.h"

namespace receiving {
namespace {

// Data is sent to the disk every 256 KiB beside the main line, so that the
// flush at the end, which the sender waits for, has little left to do.
constexpr uint32_t flush_every = 256 * 1024;
// Between the two b_ack frames of the end: apart enough that one burst of
// noise does not take both, short enough not to hold the receiver's end.
constexpr uint16_t final_ack_gap_ticks = 3;

// "what: cause" from errno, in text_buf.
const char* with_cause(const char* what) {
  const int cause = errno;
  std::snprintf(text_buf, sizeof text_buf, "%s: %s", what, std::strerror(cause));
  return text_buf;
}

bool append(const uint8_t* data, size_t length) {
  if (length == 0) return true;
  partial_unused = false;
  grown_at = tick_count();
  if (std::fwrite(data, 1, length, receive_stream) != length) return false;
  unflushed += uint32_t(length);
  if (unflushed >= flush_every) {
    if (std::fflush(receive_stream) != 0) return false;
    if (start_background_flush(fileno(receive_stream))) unflushed = 0;
  }
  return true;
}

bool same_as_ours(const char* name) {
  file_facts ours{}, named{};
  return facts_of(guard_fd, ours) && facts_of_name(folder_fd, name, named) && same_file(ours, named);
}

// The partial was moved or replaced under this receive: its data gets a
// name of its own, which the message tells.
flow fail_replaced() {
  char kept[name_room + 8];
  bool named = false;
  for (int n = 1; n <= 999 && !named; ++n) {
    std::snprintf(kept, sizeof kept, "%s.%d", bad_name, n);
    named = name_open_file(guard_fd, folder_fd, kept);
    if (!named && errno != EEXIST) break;
  }
  if (named) std::snprintf(text_buf, sizeof text_buf, "Partial replaced; data in %.40s", kept);
  else std::snprintf(text_buf, sizeof text_buf, "Partial replaced; data lost: %s", std::strerror(errno));
  send_give_up_burst();
  const flow step = fail_receive(text_buf);
  last_receive.partial[0] = 0; // the message names where the data went
  return step;
}

} // namespace

block_stored store_block() {
  size_t compared = 0;
  if (file_offset < verify_end) {
    compared = std::min<size_t>(block_len, verify_end - file_offset);
    uint8_t on_disk[block_room];
    if (!read_exactly(fileno(receive_stream), on_disk, compared, file_offset)) return block_stored::failed;
    if (std::memcmp(on_disk, block_buf, compared) != 0) return block_stored::differs;
  }
  return append(block_buf + compared, block_len - compared) ? block_stored::written : block_stored::failed;
}

void close_partial() {
  // Removed while it is still locked and still under its name: a partial
  // that holds nothing is nobody's.
  if (partial_unused && guard_fd >= 0 && same_as_ours(bad_name)) unlink_in_folder(folder_fd, bad_name);
  partial_unused = false;
  if (receive_stream) {
    // Every accepted block reaches the disk, and stays there after a crash.
    finish_background_flush();
    sync_file(receive_stream);
    std::fclose(receive_stream);
    receive_stream = nullptr;
    release_stream_buffer();
  }
  close_descriptor(guard_fd); // and with it the lock
  guard_fd = -1;
  close_descriptor(target_guard_fd);
  target_guard_fd = -1;
}

void release_stream_buffer() {
  std::free(stream_buf); // only once its stream is closed
  stream_buf = nullptr;
}

flow fail_receive(const char* message) {
  // The note comes with the message, so that a long message neither runs
  // on over the form nor loses its end under the note; it is there only
  // when a partial is left to continue.
  const bool kept = !partial_unused;
  if (kept) show_message_with_note(message, "** possible recovery **");
  else show_field(field_message, message);
  close_partial(); // the file keeps bad_name
  if (kept) {
    note_name(last_receive.partial, bad_name);
    last_receive.partial_bytes = std::max(file_offset, verify_end);
  }
  return end_receive(-1);
}

flow fail_on_disk(const char* what) {
  const char* message = with_cause(what);
  send_give_up_burst();
  return fail_receive(message);
}

flow finish_file() {
  const bool flushed = finish_background_flush();
  if (!flushed || !sync_file(receive_stream)) return fail_on_disk("Write error");
  const int closed = std::fclose(receive_stream);
  receive_stream = nullptr;
  release_stream_buffer();
  if (closed != 0) return fail_on_disk("Write error");
  // The file keeps the sender's date, as other transfer programs do; a
  // sender that announced none (0) leaves it at now.
  if (announced_time != 0) set_modification_time(guard_fd, announced_time);
  // Renamed only while the name is still this receive's file (the lock
  // keeps other receives away, not other programs), and checked after.
  if (!same_as_ours(bad_name)) return fail_replaced();
  // A program that began to use the old file during the receive (it holds
  // it by a record lock; a flock it cannot have) keeps it.
  if (target_guard_fd >= 0 && record_locked_by_others(target_guard_fd)) {
    send_give_up_burst();
    std::snprintf(text_buf, sizeof text_buf, "%.30s in use by another program", target_name);
    return fail_receive(text_buf);
  }
  // "/off" replaces the old file in one step, and only now that the new one
  // is complete; otherwise an existing name is never replaced.
  if (!rename_in_folder(folder_fd, bad_name, target_name, replace_target)) return fail_on_disk("Rename error");
  if (!same_as_ours(target_name)) return fail_replaced();
  partial_unused = false; // an empty file received whole is a file
  close_partial();
  note_name(last_receive.written, target_name);
  last_receive.written_bytes = file_offset;
  last_receive.replaced = replace_target;
  // Only a file complete on disk under its name is acknowledged; the b_ack
  // carries its length.
  set_ack_offset(file_offset);
  send_frame(b_ack);
  // Once more a moment later: the sender cannot know the file arrived
  // without it, and one frame lost to the line would fail a good transfer.
  // A sender that took the first ends before the second comes.
  wait_ticks(final_ack_gap_ticks);
  send_frame(b_ack);
  return end_receive(receive_result(file_offset));
}

} // namespace receiving
