// Progress in a script's log: a line of the figures every few seconds while
// they change, the last figures at the end, and never a key to wait for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/host_terminal.h"
#include "platform/keyboard.h"
#include "platform/progress_line.h"
#include "platform/progress_log.h"
#include "tests/support/test_machine.h"

namespace {

std::string take(int fd) {
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(got));
  return text;
}

} // namespace

TEST(ProgressLog, ALineEveryFewSecondsAndTheLastFiguresAtTheEnd) {
  test_machine m;
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_NONBLOCK), 0);
  auto log = open_progress_log(pipe_fds[1]);
  log->start();

  const struct {
    int64_t after_ms;  // since the step before
    uint32_t done;
    const char* written; // "" for nothing
  } steps[] = {
      {0, 9600, "kestrel: 9600/96000 bytes  10%  9600 bps  01:30 left\n"}, // the first figures at once
      {1000, 19200, ""},
      {1000, 28800, ""},
      {1000, 38400, "kestrel: 38400/96000 bytes  40%  9600 bps  01:00 left\n"},
      {5000, 38400, ""}, // nothing new
      {1000, 57600, "kestrel: 57600/96000 bytes  60%  9600 bps  00:40 left\n"},
  };
  for (const auto& s : steps) {
    m.clock.advance(s.after_ms * 1'000'000);
    progress_line_report(s.done, 96000, 9600);
    log->keep_up();
    EXPECT_EQ(take(pipe_fds[0]), s.written) << s.done;
  }
  progress_line_report(96000, 96000, 9600);
  log->stop();
  EXPECT_EQ(take(pipe_fds[0]), "kestrel: 96000/96000 bytes 100%  9600 bps  00:00 left\n");
  EXPECT_EQ(log->output_fd(), -1) << "the run's last line goes to standard error once";
  EXPECT_TRUE(key_pending()) << "no key is waited for";
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}
