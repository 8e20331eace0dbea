// The cable at work: two directions over one line each, relayed in a single
// thread that sleeps in ppoll until a byte is due, an end is ready, or a
// timer (a stall, a cut, a retry after a hang-up) comes up.
#pragma once
#include <csignal>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "tools/nullmodem/cable_kind.h"
#include "tools/nullmodem/faults.h"
#include "tools/nullmodem/pacing.h"
#include "tools/nullmodem/pty_end.h"
#include "tools/nullmodem/statistics.h"
#include "tools/nullmodem/throttle.h"

struct in_flight {
  uint8_t byte;
  int64_t arrives_at;
};

struct direction {
  pty_end* from = nullptr;
  pty_end* to = nullptr;
  direction_stats* stats = nullptr;
  paced_line line;
  line_faults faults;
  stall_schedule stall;  // holds the bytes toward `to`
  bool held = false;     // the stall held the line at the last service
  std::deque<in_flight> flight;    // on the line, not yet arrived
  std::deque<int64_t> recent_starts; // when the last few thousand bytes taken begin on the line
  std::vector<uint8_t> outbox;     // arrived, not yet taken by `to`'s pty (it is full)
  size_t outbox_done = 0;
};

struct cable {
  cable_kind kind = cable_kind::flush;
  pty_end ends[2];       // A, B
  direction lines[2];    // A to B, B to A
  cable_stats stats;
  std::optional<uint64_t> cut_after_bytes;
  int64_t cut_at = -1;   // monotonic ns, -1 for never
  uint64_t taken = 0;    // bytes put on the line, both ways
  uint64_t crossed = 0;  // bytes that finished crossing it, both ways
  bool cut = false;
  int64_t start_ns = 0;
};

// Wires the two directions to the ends and the statistics.
void connect_lines(cable& c);

// Relays until *stop is set (by a signal that wait_mask lets through during
// the waits); after a cut it only waits.
void run_cable(cable& c, const volatile std::sig_atomic_t* stop, const sigset_t* wait_mask);

// Pulls the cable: nothing more passes, and both ends are hung up.
void cut_cable(cable& c, const char* reason, int64_t now);
