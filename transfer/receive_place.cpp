// place_file: where the announced file goes.  It chooses the names, deals
// with an existing file and with an earlier partial one, opens the partial
// file under bad_name, answers the b_init with b_ack carrying the offset to
// start from, and switches to the announced header byte.
//
// Placement, by recovery_on and what is on disk:
//   target_name exists, recovery on   refused ("File exists"), nothing touched
//   target_name exists, "/off"        kept until the new file is complete, then replaced;
//                                     refused when another program has it locked
//   bad_name held by another receive  refused, nothing touched
//     or locked by another program
//   bad_name can belong to this file  continued (recovery on): its last 4096
//                                     bytes are asked for again and compared
//                                     first; emptied and written anew ("/off")
//   bad_name cannot belong            kept under a free name, written anew
//   neither                           a new, empty bad_name
// (receive_partial.cpp says when a partial can belong.)
#include <cstdio>
#include <cstring>

#include "link/frames.h"
#include "platform/folder_files.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"
#include "transfer/receive_file.h"
#include "transfer/receive_state.h"

namespace receiving {
namespace {

constexpr int restart_limit = 3;

// The announcement placed last (name, size, time): a b_init that repeats
// it (its b_ack was lost) is not a new start.
char last_placed[file_name_size + 24];

bool a_new_start() {
  char now[sizeof last_placed];
  std::snprintf(now, sizeof now, "%.14s %lu %lu", file_name(), static_cast<unsigned long>(file_size()),
                static_cast<unsigned long>(file_time()));
  const bool differs = placements > 0 && std::strcmp(now, last_placed) != 0;
  std::strcpy(last_placed, now);
  ++placements;
  return differs;
}

void show_announcement() {
  char announced[file_name_size + 1] = {};
  std::memcpy(announced, file_name(), file_name_size);
  show_field(field_file, announced);
  show_byte_count(field_total, file_size());
}

} // namespace

flow place_file() {
  // Refused or taken, the announcement tells whether the batch goes on.
  last_receive.heard = true;
  last_receive.files_after = files_after();
  std::snprintf(last_receive.announced_as, account_name_room, "%.*s", int(file_name_size), file_name());
  replace_target = false;
  if (a_new_start() && ++restarts > restart_limit) {
    std::snprintf(text_buf, sizeof text_buf, "Error: the sender started over %d times", restarts);
    return refuse(text_buf);
  }
  if (placements == 1) grown_at = tick_count(); // a new start is no growth
  // The given name is for a file that comes alone.
  if (const char* refusal = choose_names(files_after() == 0 ? given_name : nullptr)) return refuse(refusal);
  if (folder_fd < 0 && (folder_fd = open_folder(".")) < 0) return refuse_for("Cannot open", ".");

  file_facts target{};
  if (facts_of_name(folder_fd, target_name, target)) {
    if (recovery_on || target.directory) return refuse("File exists");
    replace_target = true;
    if (hold_target() == flow::ended) return flow::ended;
  }
  if (take_partial() == flow::ended) return flow::ended;
  if (placements == 1) grown_to = file_offset;
  last_receive.announced = true;
  last_receive.continued[0] = 0;
  if (verify_end > 0) {
    note_name(last_receive.continued, bad_name);
    last_receive.continued_from = verify_end;
  }

  show_announcement();
  announced_size = file_size();
  announced_time = file_time();
  remember_answered_init();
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
  awaiting_first_byte = true;
  forget_replay();
  return flow::go_on;
}

} // namespace receiving
