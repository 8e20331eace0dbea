/*
 * Boots a virtual PC on a fake clock and plays the other end of its COM1 line from a script. Once
 * begin has taken the script, each byte the program sends passes through byte_sent to feed_due,
 * which hands the line the chunks now due, stamped in virtual nanoseconds. Chunks are timed from
 * last_feed_ns_, and ticks_since_last_input measures silence from the same mark. scratch_dir gives
 * the run a directory and must stay alive until the run is over.
 */
#include "fuzz/support/fuzz_machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "link/frames.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "serial/serial_line.h"
#include "transfer/receive_file.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t by_time_bit = 0x8000;

// The in-memory line, paced by the virtual UART at its divisor's speed.
class line_paced_by_the_uart : public memory_line {
 public:
  bool paced_by_host() override { return false; }
};

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// What a fresh program starts with, for the globals that outlive a call.
void reset_program_globals(uint16_t bps) {
  header_byte = first_header_byte;
  frame_buffers = {};
  // Equal head and tail mean an empty ring, so bytes an earlier input left unread are gone.
  rx_head.store(0);
  rx_tail.store(0);
  rx_count.store(0);
  xoff_sent.store(0);
  xoff_requests.store(0);
  last_byte = 0;
  deadline_start = 0;
  deadline_ticks = 0;
  line_bps = bps;
  recovery_on = true;
  error_count = 0;
  percent_done = 0;
  start_time = 0;
  speed_base = 0;
}

} // namespace

std::vector<script_chunk> split_script(const uint8_t* data, size_t size) {
  std::vector<script_chunk> chunks;
  size_t at = 0;
  // One to three bytes left at the end cannot hold a trigger and a length, and are ignored.
  while (at + 4 <= size) {
    const uint16_t trigger = le16(data + at);
    size_t length = le16(data + at + 2);
    at += 4;
    if (length > size - at) length = size - at;
    // For example, 02 80 05 00 41 42 gives a trigger of 2 ticks, and its length of 5 is cut to the
    // 2 bytes left.
    chunks.push_back({(trigger & by_time_bit) != 0, uint16_t(trigger & ~by_time_bit),
                      bytes(data + at, data + at + length)});
    at += length;
  }
  return chunks;
}

bytes join_script(const std::vector<script_chunk>& chunks) {
  bytes out;
  for (const script_chunk& c : chunks) {
    // split_script gives back the same chunk only for an amount below 8000h and at most 65535 data
    // bytes.
    const uint16_t trigger = uint16_t(c.amount | (c.by_time ? by_time_bit : 0));
    out.push_back(uint8_t(trigger));
    out.push_back(uint8_t(trigger >> 8));
    out.push_back(uint8_t(c.data.size()));
    out.push_back(uint8_t(c.data.size() >> 8));
    out.insert(out.end(), c.data.begin(), c.data.end());
  }
  return out;
}

fuzz_machine::fuzz_machine(uint16_t bps) {
  machine_config config;
  config.clock = &clock_;
  config.keyboard_without_terminal = true;
  config.wire = [this](int com, std::string&) {
    auto made = std::make_unique<line_paced_by_the_uart>();
    if (com == 1) line_ = made.get();
    return std::unique_ptr<host_line>(std::move(made));
  };
  machine_boot(std::move(config));
  reset_program_globals(bps);
  screen_init(screen);
  select_port(0);
  prepare_line(0);
  start_line();
  // Set after start_line, so bytes sent while the line is being opened count towards no trigger.
  line_->on_sent = [this](uint8_t b) { byte_sent(b); };
  started_ns_ = clock_.now_ns();
}

fuzz_machine::~fuzz_machine() {
  // The line is closed before the machine goes down; clock_, which the machine points to, is
  // destroyed only after this body.
  close_line();
  machine_shutdown();
}

int64_t fuzz_machine::now_ticks() { return clock_.now_ns() / tick_ns; }

std::string fuzz_machine::field(int16_t row, int16_t column, int16_t width) {
  std::string text;
  // A cell takes two bytes, character first: row 1, column 2 is read at offset (80 + 2) * 2 = 164.
  for (int c = column; c < column + width && c < 80; ++c)
    text += char(video_read_byte(0xB800, uint16_t((row * 80 + c) * 2)));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

int64_t fuzz_machine::ticks_since_last_input() {
  // Negative while a time chunk is still due in the future.
  return (clock_.now_ns() - std::max(last_feed_ns_, started_ns_)) / tick_ns;
}

void fuzz_machine::begin(std::vector<script_chunk> chunks) {
  chunks_ = std::move(chunks);
  next_ = 0;
  sent_at_last_feed_ = sent_;
  last_feed_ns_ = clock_.now_ns();
  feed_due();
}

void fuzz_machine::byte_sent(uint8_t b) {
  ++sent_;
  if (on_sent) on_sent(b);
  feed_due();
}

// Feeds every chunk whose trigger has fired: time triggers are scheduled on
// the line at once, byte triggers wait for the program's bytes.
void fuzz_machine::feed_due() {
  while (next_ < chunks_.size()) {
    const script_chunk& c = chunks_[next_];
    if (c.by_time) {
      // Waits add up: chunks of 25 and then 10 ticks are due at 25 and 35. An empty chunk still
      // moves the mark for the next one.
      last_feed_ns_ += int64_t(c.amount) * tick_ns;
      line_->feed_at(last_feed_ns_, c.data);
    } else {
      if (sent_ - sent_at_last_feed_ < c.amount) return;
      // The chunk before may still lie ahead: if it is due at tick 25 and this trigger is met at
      // tick 3, this chunk is due at 25 too, which keeps the script's order.
      last_feed_ns_ = std::max(last_feed_ns_, clock_.now_ns());
      line_->feed_at(last_feed_ns_, c.data);
    }
    sent_at_last_feed_ = sent_;
    ++next_;
  }
}

scratch_dir::scratch_dir() {
  // Memory-backed where there is one: the receiver syncs every file it closes.
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = std::string(base) + "/kestrel_fuzz_XXXXXX";
  if (!mkdtemp(pattern.data())) fuzz_fail("mkdtemp", pattern);
  root_ = pattern;
  work_ = root_ + "/work";
  fs::create_directory(work_);
  old_cwd_ = fs::current_path().string();
  fs::current_path(work_);
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // Step out of the directory before removing it; the error_code forms keep a failure from
  // throwing out of the destructor.
  fs::current_path(old_cwd_, ignored);
  fs::remove_all(root_, ignored);
}

bool scratch_dir::outside_touched() const {
  for (const auto& entry : fs::directory_iterator(root_))
    if (entry.path().filename() != "work") return true;
  return false;
}

void report_run(const char* what, int16_t result, fuzz_machine& m) {
  if (!std::getenv("FUZZ_VERBOSE")) return;
  std::fprintf(stderr, "%s: %d, \"%s\", %zu bytes sent, %lld ticks\n", what, int(result),
               m.field(field_message.row, field_message.column, field_message.width).c_str(), m.sent_count(),
               static_cast<long long>(m.now_ticks()));
}

void fuzz_fail(const char* what, const std::string& detail) {
  path_guard_arm(false); // the fuzzer writes the input out next
  std::fprintf(stderr, "FUZZ FINDING: %s %s\n", what, detail.c_str());
  std::abort();
}
