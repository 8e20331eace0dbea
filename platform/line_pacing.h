// The wire between a UART and its host line: what a real cable and modem
// would do in time, which the UART model itself leaves out.
//
// Transmit: a byte written reads as sent (the holding register empty again)
// only when the host can take it without a queue building up.  A line with
// no speed of its own (a pty, a socket) is paced here at the divisor's
// speed, with a lead of a few bytes; on every line the host's own queue must
// be short.  Bytes go to the host a batch at a time, not a system call each.
// A host that takes nothing for 270 ticks has lost the line, as a modem that
// has hung up: carrier falls and what is written is dropped.
//
// Receive: what the host holds is read when the virtual PC looks at it, and
// given to the UART a byte at a time.  On a line with no speed nothing paces
// what comes in but the program itself: a reader that has not found its
// ring empty for a window's worth of bytes is given no more, and the host's
// queues (a socket's window) hold the rest.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/host_clock.h"
#include "platform/host_line.h"

// On a line with no speed the program takes no more than this from the host
// past the point where it last found its ring empty: well below the ring's
// b_xoff mark, so the ring never overflows and no pause is needed.
constexpr uint64_t unpaced_receive_window = 8192;

class paced_line {
 public:
  explicit paced_line(std::unique_ptr<host_line> line);
  ~paced_line();
  host_line& host() { return *line_; }

  // The format the UART's divisor and line control give (bps 0: no speed),
  // and the time of one character on the wire at it (0: none).
  void set_format(const line_format& format, int64_t character_ns);
  // The speed and format the host line had when it was opened.
  line_format initial_format() { return line_->initial_format(); }
  // Whether this side paces the line (the host does not).
  bool paced_here() const { return paced_; }
  // The program set a divisor of 0: no speed at all, as a socket has none.
  void take_as_speedless() {
    speedless_ = true;
    choose_queue_limits();
  }
  void set_modem_lines(bool dtr, bool rts) { line_->set_modem_lines(dtr, rts); }

  // --- transmit
  // Whether a byte written now leaves without a queue building up.
  bool ready() {
    if (fast_ready_) return true;
    // A paced line with bytes left of what its lead allowed at the last
    // reading of the clock.
    if (paced_ready_ && credit_ > 0) return true;
    return ready_after_all();
  }
  void send(uint8_t byte);
  // What waits in the batch goes to the host now.
  [[gnu::noinline]] void hand_over();
  bool batch_waiting() const { return batch_size_ != 0; }
  // Whether everything written has left the wire (the 16550's TEMT).  On a
  // line paced here a byte handed to the host (a pty, a socket) cannot be
  // called back: it has gone only once its line time is over.  A writer
  // that finds the wire busy is woken when it will be empty.  On other
  // lines the transmitter is empty whenever it can take a byte.
  // A writer that has sent a byte on credit since it last looked has a busy
  // wire: the clock is read only when it looks again without sending, so
  // that its look at the status before each byte costs nothing.
  bool wire_empty() {
    if (!timed() || lost_) return true;
    const bool just_sent = credit_ > 0 && std::exchange(sent_since_look_, false);
    if (!just_sent && wire_free_ns_ <= clock_.now_ns()) return true;
    if (empty_at_ns_ < 0 || wire_free_ns_ < empty_at_ns_) empty_at_ns_ = wire_free_ns_;
    return false;
  }
  // Drop what has not gone out on the line yet (the batch, the host's
  // queue); the byte on the wire, if any, goes on.
  void discard_unsent();
  // When a transmitter that read as busy will be ready (monotonic ns of the
  // machine's clock), -1 when none waits.
  // Asked once per wait: a writer that is still waiting asks the register
  // again afterwards and sets it anew.
  int64_t take_ready_at_ns() {
    int64_t at = std::exchange(ready_at_ns_, -1);
    const int64_t empty_at = std::exchange(empty_at_ns_, -1);
    if (empty_at >= 0 && (at < 0 || empty_at < at)) at = empty_at;
    credit_ = 0; // the writer waits now: the clock is read afresh after
    refresh_fast_ready();
    return at;
  }

  // --- receive
  // Read what the host holds, once everything read before has been given.
  void look();
  // The next byte for the receive buffer; false when none is to go now.
  bool next_byte(uint8_t& byte) {
    if (given_ >= give_until_) return false;
    byte = input_[input_at_++];
    ++given_;
    return true;
  }
  // Bytes given so far, and the program having read all of them by `given`
  // (its ring was empty when it took that count).
  uint64_t given() const { return given_; }
  void read_up_to(uint64_t given);
  // Something to give, or to read without waiting.
  bool input_waiting() const;
  // The host's descriptor to wait on for input: none while bytes read
  // before still wait to be given (reading more would have to wait too), or
  // while streaming input gathers.
  int wait_fd();
  // When gathering input is to be taken (monotonic ns), -1 when none gathers.
  int64_t gathered_at_ns() const { return gather_until_ns_; }

  // Carrier as of the last look; false once the line is lost.
  bool carrier() const { return carrier_ && !lost_; }
  // Put the host line back, after handing over what waits.
  void restore();

 private:
  bool timed() const { return paced_ && character_ns_ > 0; }
  bool unpaced() const { return paced_ && character_ns_ == 0; }
  void choose_queue_limits();
  void write_to_host(const uint8_t* bytes, size_t n);
  bool host_queue_short();
  bool within_lead();
  // Nothing to pace, to watch or to wait for: a byte goes at once.
  void refresh_fast_ready() {
    const bool nothing_held = !lost_ && host_queue_bound_ < host_queue_limit_ && held_since_ns_ < 0 && ready_at_ns_ < 0;
    fast_ready_ = nothing_held && !timed();
    paced_ready_ = nothing_held && timed();
  }
  // Off the path of a byte that goes out at once: kept out of line, so that
  // the register accesses that call the fast paths stay small.
  [[gnu::noinline]] bool ready_after_all();
  bool ready_now();
  // With no speed at all the program's reading is the only pace (a line
  // that only runs faster than a divisor can say, a pty at 921600, has a
  // rate: there b_xoff does the pausing, as on the PC).
  bool window_open() const { return !window_applies_ || given_ - read_base_ < unpaced_receive_window; }
  // Where giving stops: the end of what was read, or of the window.  Set
  // whenever either moves, so that a byte given costs one comparison.
  void refresh_give_until() {
    give_until_ = given_ + (input_end_ - input_at_);
    if (window_applies_) give_until_ = std::min(give_until_, read_base_ + unpaced_receive_window);
  }

  // The fields every byte looks at first, the buffers last.
  bool controlled_; // the clock is a test's: each byte goes to the host as written
  bool paced_;      // the UART paces it: the host does not
  bool speedless_;  // the host line has no speed at all (a socket, a pipe)
  bool window_applies_ = false; // speedless and unpaced
  bool lost_ = false;
  bool carrier_ = false;
  bool fast_ready_ = false;  // see refresh_fast_ready
  bool paced_ready_ = false; // the same, on a line paced here
  bool input_came_ = false;  // read from the host since the writer last waited
  int64_t character_ns_ = 0;
  int64_t lead_ns_ = 0, low_water_ns_ = 0; // see line_pacing.cpp
  // Bytes that may still be written on a timed line before the clock is
  // read again: what the lead left at the last reading (see within_lead).
  int64_t credit_ = 0;

  // Transmit.
  int64_t wire_free_ns_ = 0; // when the last byte written has left the wire
  int64_t ready_at_ns_ = -1;
  int64_t empty_at_ns_ = -1; // a reader of the empty bit waits for then
  bool sent_since_look_ = false; // a byte sent since the empty bit was read
  size_t batch_size_ = 0;
  size_t batch_limit_ = 128;
  // At least what the host holds unsent: what it said last, plus what was
  // written since.  Asking the host is a system call, made only when this
  // bound reaches the limit.
  size_t host_queue_bound_ = 0;
  size_t host_queue_limit_ = 32;
  int64_t held_since_ns_ = -1; // the host's queue full since then

  // Receive.
  size_t input_at_ = 0, input_end_ = 0;
  uint64_t given_ = 0;
  uint64_t read_base_ = 0; // the ring was empty when this many had been given
  uint64_t give_until_ = 0; // see refresh_give_until
  // While bytes stream in (at least half the line's speed since the last
  // read), a few byte-times of them gather in the host's buffer before they
  // are read, as in a receive FIFO: one wake-up per gathering instead of one
  // per few bytes the host hands over.
  int64_t last_input_ns_ = 0;
  int64_t gather_until_ns_ = -1;

  std::unique_ptr<host_line> line_;
  host_clock& clock_;
  std::array<uint8_t, 4096> batch_{};
  std::array<uint8_t, 65536> input_{};
};
