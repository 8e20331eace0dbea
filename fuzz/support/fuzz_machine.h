// The virtual PC for one fuzz input: a fake clock and, on COM1, an in-memory
// line paced by the virtual UART at 9600 bps, opened as the program driver
// opens it.  A fresh one is booted for every input, and the logic's globals
// that outlive a call are put back to a fresh program's values, so that no
// input's run reaches into the next.
//
// A script of chunks plays the peer.  Each chunk is fed when its trigger
// fires, counted from the moment the chunk before it was fed (the first
// chunk: from begin()):
//   [trigger: u16 LE][length: u16 LE][bytes]
//   trigger bit 15 clear: after the program has sent that many more bytes;
//   trigger bit 15 set:   that many ticks (low 15 bits) later.
// A length past the end of the input takes what is left.  Since the line is
// paced, the virtual PC delivers what is fed before virtual time moves on,
// so a chunk fed after the program's byte k is in its ring by byte k + 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/memory_line.h"

using bytes = std::vector<uint8_t>;

struct script_chunk {
  bool by_time;    // trigger in ticks, else in bytes the program sends
  uint16_t amount; // ticks or bytes
  bytes data;
};

std::vector<script_chunk> split_script(const uint8_t* data, size_t size);
bytes join_script(const std::vector<script_chunk>& chunks); // the inverse, for seeds

class fuzz_machine {
 public:
  explicit fuzz_machine(uint16_t bps = 9600);
  ~fuzz_machine();
  fuzz_machine(const fuzz_machine&) = delete;
  fuzz_machine& operator=(const fuzz_machine&) = delete;

  memory_line& line() { return *line_; }
  int64_t now_ticks();
  std::string field(int16_t row, int16_t column, int16_t width);

  // Plays the chunks as the peer from now on.
  void begin(std::vector<script_chunk> chunks);
  // Called for every byte the program sends, before the script looks at it.
  std::function<void(uint8_t)> on_sent;
  size_t sent_count() const { return sent_; }
  // Ticks from the due time of the peer's last byte to now: the time the
  // program has gone on without hearing anything more.
  int64_t ticks_since_last_input();

 private:
  void byte_sent(uint8_t b);
  void feed_due();

  fake_clock clock_;
  memory_line* line_ = nullptr;
  std::vector<script_chunk> chunks_;
  size_t next_ = 0;
  size_t sent_ = 0;
  size_t sent_at_last_feed_ = 0;
  int64_t last_feed_ns_ = 0;
  int64_t started_ns_ = 0;
};

// A scratch directory made the current directory for the length of one
// input: <root>/work inside a fresh <root>, so that anything written beside
// the work directory shows.  Emptied and removed afterwards.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  const std::string& root() const { return root_; }
  const std::string& work() const { return work_; }
  // Anything in <root> but "work": the program wrote outside its directory.
  bool outside_touched() const;

 private:
  std::string root_, work_, old_cwd_;
};

// While armed, every call that changes the file system must name a plain
// entry of the current directory (no "/", not "." or ".."); anything else
// aborts the run with a report.  See path_guard.cpp.
void path_guard_arm(bool on);

// With FUZZ_VERBOSE set in the environment: the run's result, its message
// and the bytes sent, on stderr (for looking into a single input).
void report_run(const char* what, int16_t result, fuzz_machine& m);

[[noreturn]] void fuzz_fail(const char* what, const std::string& detail = "");
