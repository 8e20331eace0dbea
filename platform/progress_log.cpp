// The progress of a run whose standard error goes to a script's log (a file
// or a pipe) and that asked for it with KESTREL_PROGRESS=line: a line of the
// figures every few seconds, as sz -vv writes its own, and the last figures
// when the run ends.  Nothing is drawn and no key is read: the keyboard is
// gone from the start, so nothing waits for a key.
#include "platform/progress_log.h"

#include <unistd.h>

#include <string>

#include "platform/host_terminal.h"
#include "platform/machine.h"
#include "platform/progress_line.h"

namespace {

constexpr int64_t line_every_ns = 3'000'000'000;
// Wide enough for every figure: a log has no width of its own.
constexpr int log_width = 200;

class progress_log final : public host_terminal {
 public:
  explicit progress_log(int fd) : fd_(fd) {}

  void start() override { keyboard_end_of_input(); }
  void refresh() override {}
  void bell() override {}
  void stop() override { write_latest(); }

  void keep_up() override {
    if (machine_clock().now_ns() >= next_line_ns_) write_latest();
  }
  int64_t next_wake_ns() override {
    return progress_line_text(progress_line_latest(), log_width) != written_ ? next_line_ns_ : -1;
  }

 private:
  // The figures as they stand, unless the last line already says them.
  void write_latest() {
    const std::string figures = progress_line_text(progress_line_latest(), log_width);
    if (figures.empty() || figures == written_) return;
    written_ = figures;
    next_line_ns_ = machine_clock().now_ns() + line_every_ns;
    const std::string line = "kestrel: " + figures + "\n";
    [[maybe_unused]] const ssize_t ignored = ::write(fd_, line.data(), line.size());
  }

  const int fd_;
  std::string written_;
  int64_t next_line_ns_ = 0;
};

} // namespace

std::unique_ptr<host_terminal> open_progress_log(int fd) { return std::make_unique<progress_log>(fd); }
