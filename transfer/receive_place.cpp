// place_file: where the announced file goes.  It chooses the names, deals
// with an existing file and with an earlier partial one, opens the partial
// file under bad_name, answers the b_init with b_ack carrying the offset to
// start from, and switches to the announced header byte.
//
// Placement, by recovery_on and what is on disk:
//   target_name exists, recovery on   refused ("File exists"), nothing touched
//   target_name exists, "/off"        kept until the new file is complete, then replaced
//   bad_name can belong to this file  continued at its length (recovery on),
//                                     emptied and written anew ("/off")
//   bad_name cannot belong            kept under a free name, written anew
//   neither                           a new, empty bad_name
// A partial file can belong when it is a plain file no longer than the
// announced size whose recorded announcement, where one is recorded, is this
// one.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "link/frames.h"
#include "platform/files.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"
#include "transfer/receive_file.h"
#include "transfer/receive_state.h"

namespace fs = std::filesystem;

namespace receiving {
namespace {

constexpr const char* note_key = "announcement";
constexpr int kept_name_tries = 999;
constexpr int note_room = 64;

// The announcement in the b_init buffer as recorded with its partial file.
void describe_announcement(char* out, size_t room) {
  std::snprintf(out, room, "%.14s %lu %lu", file_name(), static_cast<unsigned long>(file_size()),
                static_cast<unsigned long>(file_time()));
}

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

// Anything under that name, a dangling link included.
bool name_taken(const char* name) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(name, ec));
}

bool partial_can_belong() {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(bad_name, ec))) return false;
  const uintmax_t length = fs::file_size(bad_name, ec);
  if (ec || length > file_size()) return false;
  char recorded[note_room];
  if (!get_file_note(bad_name, note_key, recorded, note_room)) return true; // the length alone
  char announced[note_room];
  describe_announcement(announced, sizeof announced);
  return std::strcmp(recorded, announced) == 0;
}

// An old partial that is not this file's is moved out of the way, never deleted.
flow keep_old_partial() {
  char kept[name_room + 8];
  for (int n = 1; n <= kept_name_tries; ++n) {
    std::snprintf(kept, sizeof kept, "%s.%d", bad_name, n);
    if (std::strcmp(kept, target_name) == 0) continue;
    if (rename_no_replace(bad_name, kept)) {
      std::snprintf(text_buf, sizeof text_buf, "Kept old %.30s as %.36s", bad_name, kept);
      show_field(field_message, text_buf);
      return flow::go_on;
    }
    if (errno != EEXIST) return refuse_for("Cannot move", bad_name);
  }
  return refuse("No free name to keep the old partial file");
}

// Opens bad_name with its write buffer; file_offset is where data goes on.
flow open_partial(bool resume, bool empty_old) {
  const char* mode = resume ? "r+b" : empty_old ? "wb" : "wbx"; // x: never through a link
  receive_stream = std::fopen(bad_name, mode);
  if (!receive_stream) return refuse_for(resume ? "Cannot open" : "Cannot create", bad_name);
  char note[note_room];
  describe_announcement(note, sizeof note);
  set_file_note(bad_name, note_key, note); // where the file system keeps notes

  stream_buf = static_cast<char*>(std::malloc(stream_buffer_size));
  if (!stream_buf || std::setvbuf(receive_stream, stream_buf, _IOFBF, stream_buffer_size) != 0) {
    send_give_up_burst();
    show_field(field_message, "Setvbuf error");
    close_partial();
    return end_receive(-1);
  }
  if (std::fseek(receive_stream, 0, SEEK_END) != 0) return refuse_for("Cannot open", bad_name);
  file_offset = resume ? uint32_t(std::ftell(receive_stream)) : 0;
  return flow::go_on;
}

void show_announcement() {
  char announced[file_name_size + 1] = {};
  std::memcpy(announced, file_name(), file_name_size);
  show_field(field_file, announced);
  std::snprintf(text_buf, sizeof text_buf, "%lu", static_cast<unsigned long>(file_size()));
  show_field(field_total, text_buf);
}

} // namespace

flow place_file() {
  replace_target = false;
  if (const char* refusal = choose_names(given_name)) return refuse(refusal);

  std::error_code ec;
  const fs::file_status target_status = fs::symlink_status(target_name, ec);
  if (fs::exists(target_status)) {
    if (recovery_on || fs::is_directory(target_status)) return refuse("File exists");
    replace_target = true;
  }

  bool resume = false, empty_old = false;
  if (name_taken(bad_name)) {
    if (partial_can_belong()) {
      resume = recovery_on;
      empty_old = !recovery_on;
    } else if (keep_old_partial() == flow::ended) {
      return flow::ended;
    }
  }
  if (open_partial(resume, empty_old) == flow::ended) return flow::ended;

  show_announcement();
  set_ack_offset(file_offset);
  speed_base = file_offset;
  // Still under the header byte that the b_init came with; the sender
  // switches once it has this answer.
  send_frame(b_ack);
  show_missing(file_size() - file_offset, line_bps);
  header_byte = new_header();
  build_frames();
  block_len = 0;
  running_crc = 0;
  return flow::go_on;
}

} // namespace receiving
