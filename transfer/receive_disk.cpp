// The received file on disk: blocks appended to the partial file under
// bad_name, the failure exit that keeps it there for a later resume, and the
// successful end that gives the complete file its name.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "link/frames.h"
#include "platform/files.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "transfer/receive_state.h"

namespace receiving {
namespace {

// "what: cause" from errno, in text_buf.
const char* with_cause(const char* what) {
  const int cause = errno;
  std::snprintf(text_buf, sizeof text_buf, "%s: %s", what, std::strerror(cause));
  return text_buf;
}

bool give_final_name() {
  // "/off" replaces the old file in one step, and only now that the new one
  // is complete; otherwise an existing name is never replaced.
  if (replace_target) return std::rename(bad_name, target_name) == 0;
  return rename_no_replace(bad_name, target_name);
}

} // namespace

bool write_block() {
  return block_len == 0 || std::fwrite(block_buf, 1, block_len, receive_stream) == block_len;
}

void close_partial() {
  if (!receive_stream) return;
  // Every accepted block reaches the disk, and stays there after a crash.
  sync_file(receive_stream);
  std::fclose(receive_stream);
  receive_stream = nullptr;
  release_stream_buffer();
}

void release_stream_buffer() {
  std::free(stream_buf); // only once its stream is closed
  stream_buf = nullptr;
}

flow fail_receive(const char* message) {
  show_field(field_message, message);
  close_partial(); // the file keeps bad_name
  move_to(13, 40, screen);
  write_text("** possible recovery **", screen);
  return end_receive(-1);
}

flow fail_on_disk(const char* what) {
  const char* message = with_cause(what);
  send_give_up_burst();
  return fail_receive(message);
}

flow finish_file() {
  if (!write_block()) return fail_on_disk("Write error");
  file_offset += block_len;
  block_len = 0;
  if (!sync_file(receive_stream)) return fail_on_disk("Write error");
  const int closed = std::fclose(receive_stream);
  receive_stream = nullptr;
  release_stream_buffer();
  if (closed != 0) return fail_on_disk("Write error");
  // The file keeps the sender's date, as other transfer programs do; a
  // sender that announced none (0) leaves it at now.
  if (file_time() != 0) set_modification_time(bad_name, file_time());
  if (!give_final_name()) return fail_on_disk("Rename error");
  // Only a file complete on disk under its name is acknowledged; the b_ack
  // carries its length.
  set_ack_offset(file_offset);
  send_frame(b_ack);
  return end_receive(receive_result(file_offset));
}

} // namespace receiving
