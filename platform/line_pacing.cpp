#include "platform/line_pacing.h"

#include <algorithm>

#include "platform/machine.h"
#include "platform/machine_internal.h"

namespace {

// How far ahead of the wire a writer may run, and how far the wire must
// catch up before it is woken again: a writer waits once per few hundred
// bytes, and a wake-up that comes late on a busy host still finds bytes on
// the wire.  At the speeds of the old modems (9600 bps and below) 160 bytes
// and 48; at faster ones 80 ms and 10 ms of the line, so that a writer wakes
// some twelve times a second; at 57600 bps and up 200 ms, some five times a
// second, as each wake-up costs the host more than the bytes it hands over.
// What a request of the receiver meets of the lead is bounded by the sender,
// which lets few frames get ahead of the wire.
constexpr int lead_bytes_at_least = 160;
constexpr int low_water_bytes_at_least = 48;
constexpr int64_t lead_time_ns = 80'000'000;
constexpr int64_t fast_lead_time_ns = 200'000'000;
constexpr int64_t fast_character_ns = 10 * 1'000'000'000LL / 57600; // 57600 bps and up, 8N1
constexpr int64_t low_water_time_ns = 10'000'000;
// Paced lines get their bytes a lead's worth at a time, not one system call each.
constexpr size_t transmit_batch_bytes = 128;
constexpr size_t paced_host_queue_bytes = 32; // bytes the host may hold unsent
// How soon a writer held by a full host queue looks again, at least.
constexpr int64_t queue_retry_ns = 100'000;
// A line that takes no byte for 270 ticks is lost, as a modem that has hung
// up: the peer stopped reading (a pty, a TCP window that stays closed).
constexpr int64_t transmit_stall_limit_ns = 270LL * 65536 * 1000000000 / 1193180;
// A read that brings this much may have left more behind (a terminal's line
// discipline hands over its 4 KiB buffer at a time).
constexpr size_t full_read_bytes = 1024;
// How many byte-times of streaming input gather before they are taken: few
// enough that the ring's b_xoff margin holds them; a lone frame (an answer,
// a b_xoff) is taken at once.
constexpr int64_t gather_bytes = 192;
constexpr int64_t gather_limit_ns = 20'000'000;

} // namespace

paced_line::paced_line(std::unique_ptr<host_line> line)
    : controlled_(machine_clock().controlled()), line_(std::move(line)), clock_(machine_clock()) {
  paced_ = !line_->paced_by_host();
  speedless_ = line_->initial_format().bps == 0;
  carrier_ = line_->carrier();
  choose_queue_limits();
}

paced_line::~paced_line() { restore(); }

void paced_line::set_format(const line_format& format, int64_t character_ns) {
  line_->set_format(format);
  character_ns_ = character_ns;
  choose_queue_limits();
}

// A line with a speed is paced here and needs only a small queue; one with
// none goes as fast as the host takes bytes, in batches the line chooses.
void paced_line::choose_queue_limits() {
  window_applies_ = speedless_ && unpaced();
  refresh_give_until();
  lead_ns_ = low_water_ns_ = 0;
  if (character_ns_ > 0) {
    const int64_t lead_time = character_ns_ <= fast_character_ns ? fast_lead_time_ns : lead_time_ns;
    lead_ns_ = std::max<int64_t>(lead_bytes_at_least * character_ns_, lead_time);
    low_water_ns_ = std::max<int64_t>(low_water_bytes_at_least * character_ns_, low_water_time_ns);
  }
  host_queue_limit_ = unpaced() ? line_->unpaced_queue_bytes() : paced_host_queue_bytes;
  const size_t lead_bytes = character_ns_ > 0 ? size_t(lead_ns_ / character_ns_) : 0;
  batch_limit_ = std::max(unpaced() ? host_queue_limit_ : lead_bytes, transmit_batch_bytes);
  batch_limit_ = std::min(batch_limit_, batch_.size());
  refresh_fast_ready();
}

void paced_line::write_to_host(const uint8_t* bytes, size_t n) {
  line_->write(bytes, n);
  host_queue_bound_ += n;
  if (host_queue_bound_ >= host_queue_limit_) fast_ready_ = false;
}

void paced_line::hand_over() {
  if (batch_size_ == 0) return;
  write_to_host(batch_.data(), batch_size_);
  batch_size_ = 0;
}

bool paced_line::host_queue_short() {
  if (host_queue_bound_ < host_queue_limit_) return true;
  host_queue_bound_ = line_->output_pending();
  return host_queue_bound_ < host_queue_limit_;
}

// Whether the writer is no further ahead of the wire than its lead, by one
// reading of the clock; what the lead leaves becomes the writer's credit, so
// that the next bytes need no reading at all.  A wire that has gone idle
// since starts again now.  Bytes written on credit after the wire went idle
// are counted from its old end, never more than one lead's worth: the look
// that follows a long absence ends the credit.
bool paced_line::within_lead() {
  const int64_t now = clock_.now_ns();
  wire_free_ns_ = std::max(wire_free_ns_, now);
  const int64_t ahead = wire_free_ns_ - now;
  credit_ = ahead <= lead_ns_ ? (lead_ns_ - ahead) / character_ns_ + 1 : 0;
  return credit_ > 0;
}

// The clock is read only where the answer depends on it: a line with no
// speed has no pacing, and a short host queue needs no stall watch.
bool paced_line::ready_after_all() {
  const bool ready = ready_now();
  refresh_fast_ready();
  return ready;
}

bool paced_line::ready_now() {
  if (lost_) return true;
  if (timed() && !within_lead()) {
    // Input came in: a writer held by its lead is let go for a byte, as on
    // a PC, whose transmitter would be free within a byte's time, so that
    // the program looks at what came (a b_nak, a b_xoff) between two bytes.
    if (std::exchange(input_came_, false)) return true;
    ready_at_ns_ = wire_free_ns_ - low_water_ns_;
    hand_over(); // the writer is about to wait: what it wrote goes now
    return false;
  }
  if (!host_queue_short()) {
    const int64_t held_at = clock_.now_ns();
    if (held_since_ns_ < 0) held_since_ns_ = held_at;
    if (held_at - held_since_ns_ >= transmit_stall_limit_ns) {
      lost_ = true;
      batch_size_ = 0;
      return true;
    }
    // Once the host has sent what is over the limit (at its speed, where
    // the line has one).
    const int64_t over = int64_t(host_queue_bound_ - host_queue_limit_ + 1);
    ready_at_ns_ = held_at + std::max(over * character_ns_, queue_retry_ns);
    return false;
  }
  held_since_ns_ = -1;
  ready_at_ns_ = -1;
  return true;
}

void paced_line::send(uint8_t byte) {
  if (lost_) return; // a lost line takes nothing
  if (timed()) {
    // On credit the wire is busy past this byte's start (see within_lead);
    // without (a byte let go by input), the clock says where the wire is.
    if (credit_ > 0) --credit_;
    else wire_free_ns_ = std::max(wire_free_ns_, clock_.now_ns());
    wire_free_ns_ += character_ns_;
    sent_since_look_ = true;
  }
  // Batches save system calls on a real host; on a controlled clock (tests)
  // a scripted peer sees each byte the moment it is written.
  if (!paced_ || controlled_) {
    write_to_host(&byte, 1);
    return;
  }
  batch_[batch_size_++] = byte;
  if (batch_size_ >= batch_limit_) hand_over();
  else boundary.batches_waiting = true;
}

// What the host has been handed stays on the wire here: a pty's reader
// (a terminal program, telnetd, socat) or a socket has it already, whatever
// the host's own flush says.  Only the batch never reached the host.
void paced_line::discard_unsent() {
  line_->discard_unsent();
  if (timed()) wire_free_ns_ = std::max(clock_.now_ns(), wire_free_ns_ - int64_t(batch_size_) * character_ns_);
  batch_size_ = 0;
  host_queue_bound_ = 0;
  held_since_ns_ = -1;
  ready_at_ns_ = -1;
  credit_ = 0;
  refresh_fast_ready();
}

// Everything the host holds is taken at once, as it would have reached the
// ring meanwhile: bytes that waited in the kernel's buffers while the program
// was held in a host call (a slow disk) arrive together at its next step.  A
// terminal hands over at most a few KiB per read: reading goes on while the
// reads come full.  With no speed at all only the window's worth is taken,
// and the host's queues (a socket's window) keep the rest.
void paced_line::look() {
  credit_ = 0; // the program has been away for a while, or has waited
  carrier_ = line_->carrier();
  if (input_at_ < input_end_) return;
  if (gather_until_ns_ >= 0) {
    if (clock_.now_ns() < gather_until_ns_) return;
    gather_until_ns_ = -1;
  }
  input_at_ = input_end_ = 0;
  const size_t room = window_applies_ ? size_t(unpaced_receive_window) : input_.size();
  for (;;) {
    const size_t got = line_->read_some(input_.data() + input_end_, room - input_end_);
    input_end_ += got;
    if (got < full_read_bytes || input_end_ == room) break;
  }
  refresh_give_until();
  if (input_end_ == 0) return;
  input_came_ = true;
  carrier_ = line_->carrier(); // a line that came back
  if (controlled_ || character_ns_ == 0) return;
  const int64_t now = clock_.now_ns();
  const bool streaming = int64_t(input_end_) * character_ns_ * 2 >= now - last_input_ns_;
  last_input_ns_ = now;
  // A side whose own stream is on the wire hears only requests (b_nak,
  // b_xoff), which it must take at once: each byte of delay is a byte more
  // that goes out after the request.
  const bool sending = timed() && wire_free_ns_ > now;
  if (streaming && !sending) gather_until_ns_ = now + std::min(gather_limit_ns, gather_bytes * character_ns_);
}

int paced_line::wait_fd() {
  if (input_at_ < input_end_) return -1;
  if (gather_until_ns_ >= 0 && clock_.now_ns() < gather_until_ns_) return -1;
  return line_->wait_fd();
}


void paced_line::read_up_to(uint64_t given) {
  if (given > read_base_ && given <= given_) {
    read_base_ = given;
    refresh_give_until();
  }
}

bool paced_line::input_waiting() const {
  return window_open() && (input_at_ < input_end_ || line_->has_input());
}

void paced_line::restore() {
  if (!line_) return;
  hand_over();
  line_->restore();
}
