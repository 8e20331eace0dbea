// The receiving side of a transfer: set-up and the start handshake, in which
// the receiver asks for the file with 'S' and waits for the sender's b_init.
#include "transfer/receive_file.h"

#include <cstdio>
#include <cstdlib>

#include "link/frames.h"
#include "platform/bios.h"
#include "platform/folder_files.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"
#include "transfer/escape_key.h"
#include "transfer/receive_state.h"

bool recovery_on = true;
receive_account last_receive;

void receiver_reset() {
  recovery_on = true;
  last_receive = {};
}

namespace receiving {

uint8_t* block_buf;
uint16_t block_len;
uint16_t running_crc;
uint32_t file_offset;
uint32_t announced_size;
uint32_t announced_time;
char target_name[name_room];
char bad_name[name_room];
FILE* receive_stream;
char* stream_buf;
int folder_fd = -1;
int guard_fd = -1;
int target_guard_fd = -1;
bool partial_unused;
int kept_aside;
uint32_t grown_at;
uint32_t grown_to;
int placements;
int restarts;
uint32_t verify_end;
uint32_t unflushed;
int16_t nak_total;
bool replace_target;
const char* given_name;
int16_t result;

void send_give_up_burst() {
  send_frame(ctrl_x);
  send_frame(ctrl_x);
}

void note_name(char* field, const char* name) { std::snprintf(field, account_name_room, "%s", name); }

flow end_receive(int16_t value) {
  result = value;
  return flow::ended;
}

int16_t receive_result(uint32_t offset) {
  const int16_t value = int16_t(uint16_t(offset / 1000));
  // Only -1 means failure to the caller: a complete file must never read so.
  return value == -1 ? INT16_MAX : value;
}

namespace {

constexpr int handshake_attempts = 10;
constexpr int16_t answer_ticks = 54;
constexpr int16_t bad_init = -2; // a b_init whose check failed

flow handshake_failed() {
  show_field(field_message, "Error on initialize block");
  return end_receive(-1);
}

// Ends when a good b_init has arrived (go_on) or the receive is over.
flow start_handshake() {
  int attempts = 0;
  for (;;) {
    if (attempts >= handshake_attempts) return handshake_failed();
    write_byte(start_byte);
    for (;;) {
      start_time = calendar_time();
      int16_t r = receive_frame(answer_ticks, 0);
      // An announced header byte that cannot work is a bad announcement.
      if (r == b_init && !usable_header_byte(new_header())) r = bad_init;
      if (r == b_init) return flow::go_on;
      if (r == ctrl_x) {
        show_field(field_message, "Ctrl-X abort");
        return end_receive(-1);
      }
      if (r == bad_init) {
        // Asked for again without a new 'S', with offset 0 (also after a
        // b_nak from the other side has passed through that buffer).
        set_nak_offset(0);
        send_frame(b_nak);
        ++attempts;
        count_error();
        if (attempts >= handshake_attempts) return handshake_failed();
        continue;
      }
      if (escape_taken()) {
        send_give_up_burst();
        show_field(field_message, "5 quick CTRL-X to abort tx");
        return end_receive(-1);
      }
      ++attempts;
      count_error();
      break; // the next 'S'
    }
  }
}

void release_buffers() {
  // A receive that ends while the sender is paused leaves no pause behind.
  release_pause();
  close_partial();
  close_descriptor(folder_fd);
  folder_fd = -1;
  std::free(block_buf);
  block_buf = nullptr;
}

} // namespace
} // namespace receiving

int16_t receive_file(const char* name, bool after_a_transfer) {
  using namespace receiving;
  block_buf = static_cast<uint8_t*>(std::malloc(block_room));
  if (!block_buf) return -1;
  given_name = name;
  result = -1;
  last_receive = {};

  show_field(field_message, "On line ...");
  header_byte = first_header_byte;
  build_frames();
  // Within a batch the sender is silent until it has this 'S', and drops
  // nothing while it waits: the 'S' goes at once.
  if (after_a_transfer)
    flush_rx();
  else
    wait_line_quiet(18);
  nak_total = 0;
  kept_aside = 0;
  placements = 0;
  restarts = 0;

  if (start_handshake() == flow::go_on) {
    for (;;) {
      if (place_file() == flow::ended) break;
      if (run_data_phase() == flow::ended) break;
    }
  }
  release_buffers();
  return result;
}
