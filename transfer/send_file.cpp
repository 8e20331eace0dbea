// The sending side of a transfer.  The receiver leads: it asks for the file
// with the start byte, names the offset to start from in its b_ack, and
// during the data phase asks for pauses (b_xoff, b_xon) and resends (b_nak),
// which the sender picks up between data bytes.  No block is acknowledged.
//
//   set-up -> waiting for "S" -> announcing (b_init under header byte 22)
//          -> sending blocks <-> paused (b_xoff .. b_xon or 270 ticks)
//          -> sending blocks  -- b_nak: (tail off the wire) b_return, halve, resend
//          -> ending (b_end)  -- b_nak: back to sending; b_ack: done
//
// Every way out closes the file and releases send_buf.
#include "transfer/send_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "link/frames.h"
#include "platform/bios.h"
#include "platform/cpu.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"
#include "transfer/escape_key.h"
#include "transfer/send_name.h"
#include "transfer/send_tail.h"
#include "transfer/start_handover.h"

namespace {

constexpr int send_buf_size = 4096;
constexpr int stream_buf_size = 8192;

constexpr int32_t quiet_ticks = 18;
constexpr uint16_t start_wait_ticks = 810;
constexpr int16_t answer_ticks = 54;
constexpr int16_t pause_ticks = 270;
constexpr int16_t in_stream_gap_ticks = 2;

constexpr int announce_attempts = 6;
constexpr int end_attempts = 6;
constexpr int16_t foreign_limit = 5;
constexpr int8_t xoff_limit = 5;
// A pause without b_xon, repeats of its b_xoff included, lasts at most this.
constexpr uint32_t pause_limit_ticks = 6 * pause_ticks;
constexpr int16_t halving_floor = 32;
// Rounds of the listen before a b_return: each repeat heard means another.
// A receiver that keeps to the original gives up after six b_nak.
constexpr int listen_rounds = 6;
// On a noisy line a block is lost whole when one of its bytes is hit, so
// blocks that grow to the ceiling lose most: the best size is about
// sqrt(10 * D) for D data bytes between two resends (a b_data costs 10
// bytes on the line).  After resends the growth stops at twice that, never
// below twice the first block size, so the halving floor stays far; the
// data sent since the last resend counts as D once it is more, so a line
// that has become clean grows back to the ceiling, and a clean one never
// leaves it.
constexpr uint32_t noise_size_factor = 2;
// Resends answered while the receiver's resend offset got no further than
// its highest so far; and, in the end phase, resends in a row that brought
// it no further than the one before.
constexpr int16_t stuck_resend_limit = 50;
constexpr int16_t stuck_end_resend_limit = 6;
// Progress is a request at least this far beyond the highest so far: a
// receiver asks from the end of its last good block, and no block is
// shorter than that but at the end of the file.  One that asks a byte
// further each time makes none.
constexpr uint32_t least_progress = 16;
// A request from further back than the highest (a resumed partial whose
// tail differed, asked for from 0) starts the count afresh, a few times.
constexpr int16_t rewind_limit = 3;
// All the data sent, resends included, stays within ten times the file
// (BER 1e-4 costs about 3.5) and 40 KiB more for a small one.
constexpr uint64_t work_factor = 10;
constexpr uint64_t work_floor = 10 * 4096;

constexpr const char* escape_message = "Escape: wait 10 secs receiver timeout";
constexpr const char* open_message = "Error: the file cannot be opened for reading";
constexpr const char* read_message = "Error: the file shrank or cannot be read";

// The announcement as this side made it.  Frames arriving from the other
// side land in the buffer of their type, a b_init from a hostile or garbled
// line too: the sender's own is put back after every frame it receives.
uint8_t announcement[sizeof frame_buffers.b_init];

int16_t receive_answer(int16_t ticks, int16_t mode) {
  const int16_t r = receive_frame(ticks, mode);
  std::memcpy(frame_buffers.b_init, announcement, sizeof announcement);
  return r;
}

// Results of the steps below besides 0 (go on) and -1 (failed, message shown).
constexpr int16_t resend_asked = 1;
// A pause is over: the block is closed at once, so that a receiver that lost
// bytes while paused finds the hole right after its b_xon, while its ring is
// empty and it can still hear a b_return.  A receiver that meets the bad
// block only later, paused again, asks with its pause flag set and drops
// every byte that comes, the b_return too.
constexpr int16_t pause_over = 2;
// The receiver asked for a resend while paused; asked_offset holds where from.
constexpr int16_t asked_while_paused = 3;

struct block_growth {
  int16_t first, step, ceiling;
};

block_growth growth_for(uint32_t bps) {
  switch (bps) {
  case 300: return {128, 32, 512};
  case 1200: return {256, 128, 2048};
  case 2400:
  case 4800:
  case 9600: return {512, 256, 4096};
  default: return {256, 256, 4096};
  }
}

// State of one transfer.
uint8_t* send_buf;
FILE* send_stream;
block_growth growth;
uint32_t send_offset;
int16_t block_size;
int16_t last_block_size; // the size that a b_nak halves
uint16_t running_crc;
int16_t foreign_count;
// Pauses count as one stall until data has really flowed after a b_xon: a
// receiver that lets a few bytes through between pauses is held within the
// pause bound, a slow disk that lets blocks through is not.
struct stall_watch {
  int8_t xoff_count = 0; // b_xoff acted on since the stall began
  // A data byte has gone out since the last b_xoff counted: the receiver
  // answers every byte that reaches it while paused with another b_xoff, so
  // repeats with no data sent in between belong to the same pause.
  bool sent_since_xoff = true;
  uint32_t flowed_since_pause = 0; // data bytes sent since the last pause ended
  bool last_pause_xon = false;     // that pause ended with b_xon
  uint32_t stall_began = 0;        // tick at which the current stall began
  bool stalling = false;
} pauses;

// What the resends so far tell of the receiver and the line.
struct resend_watch {
  // The offset of the last b_nak whose check was good: a damaged repeat
  // leaves garbage in the frame buffer.
  uint32_t asked_offset = 0;
  uint32_t highest_nak_offset = 0;
  int16_t stuck_resends = 0;
  int16_t rewinds = 0;
  uint32_t last_end_nak_offset = 0;
  int16_t stuck_end_resends = -1; // -1: no resend in the end phase yet
  uint64_t data_sent = 0;          // data bytes sent, resends included
  uint64_t sent_at_last_resend = 0;
  uint32_t between_resends = 0; // smoothed data bytes between two resends
  bool resent = false;          // a resend has been served
  // The transmitter was cleared and nothing written since: the line may
  // have stopped inside a frame.
  bool stream_cut = false;
} resends;

tail_guard tail;

int16_t fail_send(const char* message) {
  show_field(field_message, message);
  return -1;
}

// ESC: the receiver is told with the Ctrl-X burst (twice while announcing,
// where its answer's flush may take one), then the message.
int16_t give_up(int bursts = 1) {
  for (int i = 0; i < bursts; ++i) send_frame(ctrl_x);
  return fail_send(escape_message);
}

bool input_pending() { return rx_head.load() != rx_tail.load(); }

int16_t seek_stream(uint32_t offset) {
  if (fseeko(send_stream, off_t(offset), SEEK_SET) != 0) return fail_send(read_message);
  return 0;
}

// Opens the file and fills the b_init fields under header byte 22.
// A FIFO or a device would block the plain open until someone writes to it:
// the file is opened without waiting, and only a regular file is sent.
FILE* open_for_sending(const char* name) {
  int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, "rb");
  if (stream == nullptr) ::close(fd);
  return stream;
}

int16_t set_up(const char* name, uint8_t files_after) {
  send_stream = open_for_sending(name);
  if (send_stream == nullptr) return fail_send(open_message);
  if (std::setvbuf(send_stream, nullptr, _IOFBF, stream_buf_size) != 0)
    return fail_send("* Setvbuf error *");
  struct stat status {};
  if (fstat(fileno(send_stream), &status) != 0 || !S_ISREG(status.st_mode))
    return fail_send(open_message);
  // file_size has 32 bits: a larger file would be announced short and its
  // tail never sent.
  if (uint64_t(status.st_size) > UINT32_MAX)
    return fail_send("Error: the file is too large (4 GiB or more)");

  header_byte = first_header_byte;
  build_frames();

  const bool shortened = announced_name(name, file_name());
  set_file_time(uint32_t(status.st_mtime));
  set_file_size(uint32_t(status.st_size));
  // Reserved in a run of one file (0): how many files of the batch follow.
  set_files_after(files_after);
  set_new_header(choose_header_byte(send_stream));
  std::memcpy(announcement, frame_buffers.b_init, sizeof announcement);
  if (shortened) {
    // file_name holds at most 13 characters and its terminator.
    std::snprintf(text_buf, sizeof text_buf, "Name too long, sent as %.13s", file_name());
    show_field(field_message, text_buf);
  }
  return 0;
}

// One deadline covers the whole wait; ESC ends it at once, on a silent line
// too, and a keystroke is looked at after each byte that arrives.
int16_t wait_for_start(const send_order& order) {
  deadline_start = tick_count();
  deadline_ticks = start_wait_ticks;
  last_byte = 0;
  while (last_byte != start_byte) {
    if (read_byte(0) != 0) return escape_taken() ? give_up() : fail_send("Timeout or carrier");
    if (order.after_a_transfer && passed_over_last_answers(order.previous_header)) {
      std::memcpy(frame_buffers.b_init, announcement, sizeof announcement); // a frame may have landed there
      continue;
    }
    if (last_byte != start_byte && ++foreign_count > foreign_limit)
      return fail_send("Error: no 'S' of start");
    if (escape_taken()) return give_up();
  }
  return 0;
}

int16_t announce() {
  start_time = calendar_time();
  for (int attempt = 0; attempt < announce_attempts; ++attempt) {
    send_frame(b_init);
    const int16_t r = receive_answer(answer_ticks, 0);
    if (r == b_ack) return 0;
    if (r == ctrl_x) {
      last_send_stage = send_stage::refused_by_receiver;
      return fail_send("End with Ctrl-X");
    }
    if (escape_taken()) return give_up(2);
    count_error();
  }
  return fail_send("No ACK from bloco_inicio");
}

int16_t wait_out_pause();
int16_t serve_receiver(bool in_block);

// Carrier lost for longer than one grace wait.
bool carrier_gone() {
  if (carrier_present()) return false;
  wait_ticks(1);
  return !carrier_present();
}

// Waits until done() says so, serving the receiver's requests meanwhile:
// 0 then, or what serving a request gave (resend_asked, pause_over, -1).
template <class Done>
int16_t serve_until(bool in_block, Done done) {
  for (;;) {
    if (done()) return 0;
    if (escape_taken()) return give_up();
    if (carrier_gone()) return fail_send("Carrier lost");
    if (const int16_t r = serve_receiver(in_block); r != 0) return r;
    if (!input_pending()) cpu_idle();
  }
}

// Until what was written has left the wire.
int16_t wait_for_wire(bool in_block) {
  const int16_t r = serve_until(in_block, [] { return transmitter_empty(); });
  if (r == 0) tail.wire_empty();
  return r;
}

// The rest of a listen on an empty wire, timed by the short wait.
int16_t listen_out(bool in_block) {
  short_wait_start(listen_microseconds(line_bps));
  const int16_t r = serve_until(in_block, [] { return short_wait_over(); });
  if (r == 0) tail.listen_over();
  return r;
}

// Before a frame: the wire first where the tail guard says so, and within
// a listen the rest of its time too.  0, or what serving a request gave.
int16_t before_frame(bool in_block) {
  if (!tail.frame_must_wait()) return 0;
  const bool in_listen = tail.frame_in_listen();
  if (const int16_t r = wait_for_wire(in_block); r != 0) return r;
  return in_listen ? listen_out(in_block) : 0;
}

// After the b_data that closes a block cut short by a pause: the receiver
// has mostly lost bytes while paused and asks for them now.  Nothing more
// goes until it has had the time to (two ticks, or the answer).  0, or
// what serving a request gave.
int16_t await_answer_after_pause() {
  if (const int16_t r = wait_for_wire(true); r != 0) return r;
  uint32_t began = tick_count();
  const int16_t r = serve_until(true, [&] { return ticks_since(began) >= 2; });
  if (r == 0) tail.listen_over();
  return r;
}

// Before a b_return: waits until the wire is empty, taking the receiver's
// answers as they come.  Sets heard for a repeat of its b_nak (the last
// good one's offset counts) or a damaged frame, which is mostly a repeat
// too; a b_xoff among them is a pause, which the receiver must end before it
// can hear the b_return.  0, or -1 on failure.
int16_t hear_out_tail(bool& heard) {
  for (;;) {
    if (input_pending()) {
      read_byte(1);
      if (last_byte != header_byte && last_byte != can_byte) continue;
      const int16_t r = receive_answer(9, in_stream_gap_ticks);
      if (r == ctrl_x) return fail_send("End with Ctrl-X");
      if (r == b_nak) resends.asked_offset = nak_offset();
      if (r == b_nak || r < -1) heard = true;
      if (r == b_xoff) {
        const int16_t paused = wait_out_pause();
        if (paused < 0) return -1;
        if (paused == asked_while_paused) heard = true;
      }
      continue;
    }
    if (transmitter_empty()) return 0;
    if (escape_taken()) return give_up();
    if (carrier_gone()) return fail_send("Carrier lost");
    cpu_idle();
  }
}

// Lets the rest of the stream and the receiver's repeats go by before the
// b_return.  A receiver that keeps to the original asks again for every
// frame that reaches it after its b_nak and drops its input with each
// b_nak: a b_return that met one would be lost, and one that it had taken
// already would come again as a bad frame.  So: the wire empties, then a
// few byte-times of filler give the last repeat the time to come, and a
// repeat heard means another round.  The filler (0 is never the header
// byte nor CAN) is passed over like any data after a b_nak; after a
// transmit clear, which drops what the line has not begun wherever that
// falls, its first bytes also complete a frame the clear cut after its type
// byte, which the receiver would otherwise read the b_return into.
int16_t let_tail_pass() {
  // The longest frame in the stream, a b_data, has this many bytes after its
  // first two (its fields, then its two check bytes).
  int16_t cut_rest = std::exchange(resends.stream_cut, false) ? frame_length(b_data) : 0;
  for (int round = 0; round < listen_rounds; ++round) {
    bool heard = false;
    if (hear_out_tail(heard) < 0) return -1;
    const int16_t filler = int16_t(cut_rest + listen_bytes(line_bps));
    cut_rest = 0;
    for (int16_t i = 0; i < filler; ++i) write_byte(0);
    resends.data_sent += uint64_t(filler); // line work, as the data is
    if (hear_out_tail(heard) < 0) return -1;
    if (!heard) break;
  }
  tail.wire_empty();
  return 0;
}

// Serves a b_nak: b_return and a resend from nak_offset.  During a block a
// last_block_size of 32 or less fails; in the end phase it stays as it is.
int16_t resend(bool in_block) {
  if (let_tail_pass() < 0) return -1;
  // A nak_offset past the end would make the next block negative.
  if (resends.asked_offset > file_size()) return fail_send("Error: resend asked from beyond the end of the file");
  // A receiver that asks for the same part again and again would be served
  // for ever: block growth undoes each halving.
  if (resends.asked_offset >= resends.highest_nak_offset + least_progress ||
      (resends.asked_offset < resends.highest_nak_offset && resends.rewinds++ < rewind_limit)) {
    resends.highest_nak_offset = resends.asked_offset;
    resends.stuck_resends = 0;
  } else if (++resends.stuck_resends >= stuck_resend_limit) {
    return fail_send("Too much errors");
  }
  if (resends.data_sent > work_factor * file_size() + work_floor) return fail_send("Too much errors");
  const uint32_t since = uint32_t(std::min<uint64_t>(resends.data_sent - resends.sent_at_last_resend, UINT32_MAX / 4));
  resends.between_resends = resends.resent ? (3 * resends.between_resends + since) / 4 : since;
  resends.resent = true;
  resends.sent_at_last_resend = resends.data_sent;
  // In the end phase each b_nak costs a pass over the rest of the file.
  if (!in_block) {
    if (resends.asked_offset > resends.last_end_nak_offset || resends.stuck_end_resends < 0)
      resends.stuck_end_resends = 0;
    else if (++resends.stuck_end_resends >= stuck_end_resend_limit)
      return fail_send("Too much errors");
    resends.last_end_nak_offset = resends.asked_offset;
  }
  send_offset = resends.asked_offset;
  if (last_block_size > halving_floor) {
    last_block_size /= 2;
    block_size = last_block_size;
  } else if (in_block) {
    return fail_send("Too much errors");
  }
  if (seek_stream(send_offset) < 0) return -1;
  running_crc = 0;
  set_return_offset(send_offset);
  send_frame(b_return);
  tail.returned_from(send_offset, listen_bytes(line_bps));
  count_error();
  return resend_asked;
}

// The wait of a pause, on b_xoff: pause_over once the receiver lets the
// stream go on (b_xon, or no frame for 270 ticks), asked_while_paused when it
// asked for a resend meanwhile, -1 on failure.  Repeats of the b_xoff, and
// damaged frames, which are mostly repeats cut by the sender's own flush,
// renew the wait; but long after the pause began nothing the sender sent can
// still be in flight to draw them: a stall has a bound in all.
int16_t wait_out_pause() {
  if (!pauses.stalling || pauses.flowed_since_pause >= uint32_t(growth.first)) {
    if (pauses.last_pause_xon) pauses.xoff_count = 0;
    pauses.stall_began = tick_count();
    pauses.stalling = true;
  }
  pauses.last_pause_xon = false;
  pauses.flowed_since_pause = 0;
  for (;;) {
    if (pauses.sent_since_xoff) {
      pauses.sent_since_xoff = false;
      if (++pauses.xoff_count > xoff_limit) return fail_send("Xoff time out");
    }
    const uint32_t paused = ticks_since(pauses.stall_began);
    if (paused >= pause_limit_ticks) return fail_send("Xoff time out");
    const int16_t r = receive_answer(int16_t(std::min<uint32_t>(pause_ticks, pause_limit_ticks - paused)), 0);
    if (r == b_xon) {
      pauses.last_pause_xon = true;
      return pause_over;
    }
    if (r == -1) {
      if (escape_taken()) return give_up();
      if (ticks_since(pauses.stall_began) >= pause_limit_ticks) return fail_send("Xoff time out");
      return pause_over; // no frame in time: go on, the count stands
    }
    if (r == ctrl_x) return fail_send("End with Ctrl-X");
    // A b_nak while paused: our own receiver sends its b_xon first, so that
    // one was lost and the receiver hears the b_return now.
    if (r == b_nak) {
      resends.asked_offset = nak_offset();
      return asked_while_paused;
    }
    if (r != b_xoff && r >= 0) return fail_send("Block ? after xoff");
  }
}

// The pause on b_xoff: pause_over, resend_asked or -1.
int16_t pause(bool in_block) {
  const int16_t r = wait_out_pause();
  if (r == asked_while_paused) return resend(in_block);
  return r;
}

// What the receiver asks for between two data bytes: at most one pending
// byte is looked at; one that does not begin a frame or a CAN run is dropped.
// A b_nak that repeats the offset of the b_return just sent, before that
// b_return can have been heard, was answered already.
int16_t serve_receiver(bool in_block) {
  if (!input_pending()) return 0;
  read_byte(1);
  if (last_byte != header_byte && last_byte != can_byte) return 0;
  const int16_t r = receive_answer(9, in_stream_gap_ticks);
  if (r == ctrl_x) return fail_send("End with Ctrl-X");
  if (r == b_nak && tail.stale(nak_offset())) return 0;
  // The receiver stops taking the stream here: what the line has not yet
  // carried would only reach it to be dropped and answered.
  if (r == b_xoff || r == b_nak) {
    discard_unsent();
    resends.stream_cut = true;
  }
  if (r == b_xoff) {
    // A receiver that pauses the stream has heard the b_return before it.
    tail.stale_open = false;
    const int16_t paused = pause(in_block);
    // Data follows a pause, where filler would be taken into the block.
    resends.stream_cut = false;
    return paused;
  }
  if (r == b_nak) {
    resends.asked_offset = nak_offset();
    return resend(in_block);
  }
  return 0;
}

// Sends the block in send_buf: 0 when it is done, resend_asked after a
// b_nak was served, pause_over when a pause cut it short, -1 on failure.
// A byte waits for the wire where the tail guard says so; a request served
// meanwhile ends the block before that byte.
int16_t send_block() {
  for (int16_t index = 0; index < block_size; ++index) {
    const uint8_t byte = send_buf[index];
    if (byte == header_byte) {
      if (const int16_t r = before_frame(true); r != 0) return r;
      send_frame(b_header);
      tail.frame_written();
    } else {
      if (tail.raw_must_wait(byte, can_byte))
        if (const int16_t r = before_frame(true); r != 0) return r;
      write_byte(byte);
      tail.raw_written(byte, can_byte);
    }
    running_crc = frame_crc(running_crc, byte);
    ++send_offset;
    pauses.sent_since_xoff = true;
    ++pauses.flowed_since_pause;
    ++resends.data_sent;

    if (escape_taken()) return give_up();
    if (carrier_gone()) return fail_send("Carrier lost");
    if (const int16_t r = serve_receiver(true); r != 0) return r;
    if (tail.listen_due())
      if (const int16_t r = wait_for_wire(true); r != 0) return r;
  }
  return 0;
}

int16_t growth_limit() {
  if (!resends.resent) return growth.ceiling;
  const double since = double(resends.data_sent - resends.sent_at_last_resend);
  const double best = std::sqrt(10.0 * std::max(double(resends.between_resends), since)) * noise_size_factor;
  const double floor = 2.0 * growth.first;
  return int16_t(std::clamp(best, std::min(floor, double(growth.ceiling)), double(growth.ceiling)));
}

// Closes the block with b_data: 0; resend_asked when the receiver asked for
// a resend while the b_data waited for the wire; pause_over when a pause
// came meanwhile, which ends before the b_data; -1 on failure.
void write_b_data() {
  set_data_offset(send_offset);
  set_data_crc(running_crc);
  send_frame(b_data);
  tail.data_closed(listen_bytes(line_bps));
}

int16_t close_block(bool cut_by_end) {
  const int16_t waited = before_frame(true);
  if (waited < 0 || waited == resend_asked) return waited;
  write_b_data();
  // The size a b_nak halves.  A block cut short by the end of the file
  // counts as no less than the first block size: its size says nothing
  // about the line, and halving from it would fail the next resend.
  last_block_size = cut_by_end ? std::max(block_size, growth.first) : block_size;
  block_size = int16_t(std::min(block_size + growth.step, int(growth_limit())));
  return waited;
}

// Blocks from send_offset to the end of the file.  After a resend during a
// block the end test is skipped once, so a nak_offset equal to file_size
// closes an empty block.
int16_t send_blocks() {
  for (bool test_end = true;;) {
    if (test_end && send_offset >= file_size()) return 0;
    test_end = true;
    // send_offset <= file_size here: a larger nak_offset has been refused.
    const uint32_t left = file_size() - send_offset;
    const bool cut_by_end = uint32_t(block_size) > left;
    if (cut_by_end) block_size = int16_t(left);

    if (std::fread(send_buf, 1, size_t(block_size), send_stream) != size_t(block_size))
      return fail_send(read_message);
    std::snprintf(text_buf, sizeof text_buf, "%d", block_size);
    show_field(field_block, text_buf);

    int16_t r = send_block();
    if (r < 0) return -1;
    if (r != resend_asked) {
      int16_t closed = close_block(cut_by_end);
      if (closed == pause_over || (closed == 0 && r == pause_over)) {
        r = pause_over;
        closed = await_answer_after_pause();
        // Paused again: that b_data reached a receiver that drops what comes
        // while paused.  It closes the block once more after this pause.
        while (closed == pause_over) {
          write_b_data();
          closed = await_answer_after_pause();
        }
      }
      if (closed < 0) return -1;
      if (closed == resend_asked) r = resend_asked;
    }
    if (r == resend_asked) {
      test_end = false;
      continue;
    }
    // The rest of send_buf is read again as the next block.
    if (r == pause_over && seek_stream(send_offset) < 0) return -1;
  }
}

// The receiver's final b_ack carries its file length: anything but the
// whole file is a failure.
int16_t check_final_ack() {
  if (ack_offset() == file_size()) return 0;
  std::snprintf(text_buf, sizeof text_buf, "Error: receiver ended with %lu of %lu bytes",
                (unsigned long)ack_offset(), (unsigned long)file_size());
  return fail_send(text_buf);
}

// The answer to a b_end within one attempt's 54 ticks: a damaged frame does
// not end the attempt, since a receiver may repeat its last b_ack a moment
// later, and a b_end sent now would drop that repeat with the pending input.
int16_t await_end_answer() {
  uint32_t began = tick_count();
  for (;;) {
    const uint32_t waited = ticks_since(began);
    if (waited >= uint32_t(answer_ticks)) return -1;
    const int16_t r = receive_answer(int16_t(answer_ticks - waited), 0);
    if (r == b_ack || r == b_nak || r == ctrl_x || r == -1) return r;
  }
}

// Our receiver sends its last b_ack once more, 3 ticks after the first (the
// original sends one).  The sender takes that repeat before it ends: left on
// the line, it would reach whatever holds the line next, a terminal program
// that shows it as stray bytes.  The wait is bounded by the gap, the frame's
// time on the line and a tick more: 5 ticks (0.27 s) from 2400 bps up.  A
// receiver that sends one b_ack costs no more than that.
int16_t repeat_ack_ticks() {
  constexpr int16_t repeat_gap_ticks = 3;
  const uint32_t bps = line_bps == 0 ? 9600 : line_bps;
  const uint32_t frame_ticks = (uint32_t(frame_length(b_ack) + 2) * 10 * 1193180 / 65536 + bps - 1) / bps;
  return int16_t(repeat_gap_ticks + frame_ticks + 1);
}

void take_repeated_ack() {
  uint32_t began = tick_count();
  const uint32_t limit = uint32_t(repeat_ack_ticks());
  for (uint32_t waited = 0; waited < limit; waited = ticks_since(began))
    if (receive_answer(int16_t(limit - waited), 0) == b_ack) return;
}

// One round of the end phase: 0 done, resend_asked after a b_nak, -1 failed.
// Without an answer the sender cannot know that the file arrived.  The
// first b_end waits until the last b_data has left the wire: a receiver
// that found that block bad asks now, and the b_end would meet its b_nak.
int16_t end_phase() {
  if (const int16_t r = before_frame(false); r < 0 || r == resend_asked) return r;
  for (int attempt = 0; attempt < end_attempts; ++attempt) {
    // Sending a frame drops pending input, which may be the answer.
    if (!input_pending()) {
      set_end_crc(running_crc);
      send_frame(b_end);
      tail.frame_written();
    }
    const int16_t r = await_end_answer();
    if (r == -1 && escape_taken()) return give_up();
    if (r == b_ack) {
      // Checked first: a damaged repeat may leave garbage in the frame buffer.
      const int16_t checked = check_final_ack();
      take_repeated_ack();
      return checked;
    }
    if (r == b_nak) {
      resends.asked_offset = nak_offset();
      return resend(false);
    }
    if (r == ctrl_x) return fail_send("End with Ctrl-X");
  }
  return fail_send("WARNING: end Tx with no answer");
}

// A refused file: the receiver's 'S' is answered with the Ctrl-X burst, so
// that it ends now rather than after its ten 'S'.  The refusal stays the
// message, whatever ended the wait.
int16_t answer_start_refused(const send_order& order) {
  const std::string refusal = last_message();
  if (wait_for_start(order) == 0) send_frame(ctrl_x);
  last_send_stage = send_stage::refused;
  return fail_send(refusal.c_str());
}

int16_t data_phase() {
  // Starting beyond the end would end at once having sent nothing.
  if (ack_offset() > file_size()) {
    std::snprintf(text_buf, sizeof text_buf, "Error: receiver asked to start at %lu of %lu bytes",
                  (unsigned long)ack_offset(), (unsigned long)file_size());
    return fail_send(text_buf);
  }
  send_offset = ack_offset();
  resends.highest_nak_offset = ack_offset();
  speed_base = ack_offset();
  header_byte = new_header();
  build_frames();
  if (seek_stream(send_offset) < 0) return -1;
  running_crc = 0;
  show_missing(send_offset < file_size() ? file_size() - send_offset : 0, line_bps);

  // A b_nak in the end phase sends from nak_offset again, the end test first.
  for (;;) {
    if (send_blocks() < 0) return -1;
    const int16_t r = end_phase();
    if (r != resend_asked) return r;
  }
}

int16_t transfer(const char* name, const send_order& order) {
  growth = growth_for(line_bps);
  block_size = growth.first;
  last_block_size = block_size;
  send_offset = 0;
  running_crc = 0;
  foreign_count = 0;
  pauses = {};
  resends = {};
  tail = {};

  last_send_stage = send_stage::refused;
  const bool refused = set_up(name, order.files_after) < 0;
  if (refused && !order.answer_refusal) return -1;
  last_send_stage = send_stage::waiting;
  if (!order.after_a_transfer) wait_line_quiet(quiet_ticks);
  if (refused) return answer_start_refused(order);
  if (wait_for_start(order) < 0) return -1;
  last_send_stage = send_stage::announcing;
  if (announce() < 0) return -1;
  last_send_stage = send_stage::sending;
  return data_phase();
}

} // namespace

send_stage last_send_stage = send_stage::refused;

int16_t send_file(const char* name, const send_order& order) {
  send_buf = static_cast<uint8_t*>(std::malloc(send_buf_size));
  if (send_buf == nullptr) return -1;
  const int16_t result = transfer(name, order);
  if (send_stream != nullptr) std::fclose(send_stream);
  send_stream = nullptr;
  std::free(send_buf);
  send_buf = nullptr;
  return result;
}
