// Which descriptors are the line of the port in use: the same terminal
// whichever node names it, only the port the run uses, and whether a shell
// on that terminal started the run (its last line may go there) or the
// program holding the session did (a door: nothing but protocol).
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_line.h"

namespace {

struct a_pty {
  int master = -1, slave = -1;
  std::string path;
  a_pty() {
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~a_pty() {
    close(master);
    close(slave);
  }
};

struct wiring : ::testing::Test {
  void TearDown() override {
    for (const char* name : {"KESTREL_COM1", "KESTREL_COM2"}) unsetenv(name);
    set_port_in_use(1);
  }
};

TEST_F(wiring, a_descriptor_carries_the_line_when_it_is_the_terminal_of_the_port_in_use) {
  a_pty line, other;
  const int by_its_name = open(line.path.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(by_its_name, 0);
  const struct {
    std::string com1, com2; // "": unset
    int port;
    bool carries;
  } cases[] = {
      {line.path, "", 1, true},
      {line.path + ",3wire", "", 1, true},
      {other.path, "", 1, false},
      {other.path, line.path, 1, false}, // COM2 is not the run's port
      {other.path, line.path, 2, true},
      {"fd:" + std::to_string(line.slave), "", 1, true},
      {"tcp:127.0.0.1:1", "", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.com1 + " / " + c.com2 + " on COM" + std::to_string(c.port));
    setenv("KESTREL_COM1", c.com1.c_str(), 1);
    if (!c.com2.empty()) setenv("KESTREL_COM2", c.com2.c_str(), 1);
    else unsetenv("KESTREL_COM2");
    set_port_in_use(c.port);
    EXPECT_EQ(carries_the_line(by_its_name), c.carries);
    EXPECT_FALSE(carries_the_line(other.master)); // the pty's other end is not the line
  }
  close(by_its_name);
}

// What the wiring sees in a session on `line`, its controlling terminal:
// from its leader (a door), or from a job in its foreground (a shell's).
// The exit status tells: 1 the line is the controlling terminal, 2 the
// shell's.
int exit_status_of(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int as_seen_from_a_session_on(const a_pty& line, bool as_a_job, const std::string& wired) {
  const pid_t leader = fork();
  if (leader != 0) return exit_status_of(leader);
  setsid();
  ioctl(line.slave, TIOCSCTTY, 0);
  setenv("KESTREL_COM1", wired.c_str(), 1);
  if (as_a_job) {
    const pid_t job = fork();
    if (job != 0) _exit(exit_status_of(job));
    signal(SIGTTOU, SIG_IGN);
    setpgid(0, 0);
    tcsetpgrp(line.slave, getpgrp());
  }
  _exit((controlling_terminal_carries_the_line() ? 1 : 0) | (line_is_the_shells_terminal() ? 2 : 0));
}

TEST_F(wiring, the_controlling_terminal_is_the_shells_when_the_run_is_a_job_of_its_session) {
  a_pty line;
  for (const std::string& wired : {line.path, std::string("/dev/tty")}) {
    SCOPED_TRACE(wired);
    EXPECT_EQ(as_seen_from_a_session_on(line, false, wired), 1); // a door: the session's own group
    EXPECT_EQ(as_seen_from_a_session_on(line, true, wired), 1 | 2);
  }
  EXPECT_EQ(as_seen_from_a_session_on(line, true, "tcp:127.0.0.1:1"), 0);
}

} // namespace
