// The terminal on a real pseudo-terminal: taking it over, drawing, keys,
// hang-up and giving it back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/cpu.h"
#include "platform/host_terminal.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/video.h"

namespace {

// A pseudo-terminal whose far end the test reads and types into.
struct pty_pair {
  int master = -1, slave = -1;
  std::string seen; // everything the program wrote so far
  bool program_runs = false; // a virtual PC drives the terminal

  pty_pair() {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios settings{};
    tcgetattr(slave, &settings);
    settings.c_lflag |= ECHO | ICANON | ISIG;
    tcsetattr(slave, TCSANOW, &settings);
  }
  ~pty_pair() {
    if (master >= 0) close(master);
    close(slave);
  }

  // Reads what the program writes until `text` has been seen (bounded: the
  // program, idling, draws a frame at most 25 times a second).
  bool wait_for(const std::string& text, int rounds = 500) {
    for (int round = 0; round < rounds && seen.find(text) == std::string::npos; ++round) {
      if (program_runs) cpu_idle();
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, 20) > 0) {
        char buffer[4096];
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) seen.append(buffer, static_cast<size_t>(got));
      }
    }
    return seen.find(text) != std::string::npos;
  }
  void type(const std::string& bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
};

// The terminal behind a booted virtual PC, which reads its keys and draws
// as the program idles.
host_terminal* boot_with(std::unique_ptr<host_terminal> terminal, pty_pair& pty) {
  host_terminal* t = terminal.get();
  machine_config config;
  config.terminal = std::move(terminal);
  machine_boot(std::move(config));
  set_vector(0x23, [] {}); // Ctrl-C is typed as a key here, not to end the test
  pty.program_runs = true;
  return t;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

} // namespace

TEST(TerminalOpen, NoTerminalToDrawOn) {
  EXPECT_EQ(open_host_terminal(-1, -1), nullptr);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(open_host_terminal(STDIN_FILENO, pipe_fds[1]), nullptr); // output redirected
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(TerminalPty, TakesDrawsReadsKeysAndGivesBack) {
  pty_pair pty;
  termios before{};
  tcgetattr(pty.slave, &before);

  auto opened = open_host_terminal(pty.slave, pty.slave);
  ASSERT_NE(opened, nullptr);
  host_terminal* terminal = boot_with(std::move(opened), pty);
  EXPECT_TRUE(pty.wait_for("\x1b[?1049h"));
  video_write_cell(0xB800, 0, 0xC9, 0x30);
  EXPECT_TRUE(pty.wait_for("\x1b[0;30;46m╔"));
  termios raw{};
  tcgetattr(pty.slave, &raw);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
  EXPECT_EQ(raw.c_iflag & IXON, 0u);

  // Ctrl-C is a key, an arrow key is one key and never ESC.
  pty.type("\x03\x1b[Aq");
  EXPECT_EQ(read_key(), 3);
  EXPECT_EQ(read_key(), 0x4800);
  EXPECT_EQ(read_key(), 'q');

  // A cell that changes is drawn without clearing the screen again.
  const size_t cleared = pty.seen.rfind("\x1b[2J");
  video_write_cell(0xB800, (3 * 80 + 5) * 2, 0xB3, 0x0F);
  terminal->refresh();
  EXPECT_TRUE(pty.wait_for("\x1b[4;6H\x1b[0;97;40m│"));
  EXPECT_EQ(pty.seen.rfind("\x1b[2J"), cleared);

  terminal->bell();
  EXPECT_TRUE(pty.wait_for("\a"));

  terminal->stop();
  EXPECT_TRUE(pty.wait_for("\x1b[?25h\x1b[?1049l"));
  termios after{};
  tcgetattr(pty.slave, &after);
  EXPECT_TRUE(same_settings(before, after));

  const size_t length = pty.seen.size();
  terminal->stop(); // idempotent: nothing more is sent
  terminal->refresh();
  pty.wait_for("never", 10); // a few frames' time
  EXPECT_EQ(pty.seen.size(), length);
  machine_shutdown();
}

TEST(TerminalPty, HangUpEndsTheKeyboard) {
  pty_pair pty;
  auto opened = open_host_terminal(pty.slave, pty.slave);
  ASSERT_NE(opened, nullptr);
  host_terminal* terminal = boot_with(std::move(opened), pty);
  ASSERT_TRUE(pty.wait_for("\x1b[?1049h"));
  pty.type("k");
  EXPECT_EQ(read_key(), 'k');
  close(pty.master); // the terminal goes away
  pty.master = -1;
  // The keyboard is gone: read_key returns, and a key is always waiting.
  read_key();
  EXPECT_TRUE(key_pending());
  read_key();
  EXPECT_TRUE(key_pending());
  terminal->stop();
  machine_shutdown();
}

TEST(TerminalPty, KeyboardThatIsNotATerminalIsGone) {
  pty_pair pty;
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  auto opened = open_host_terminal(pipe_fds[0], pty.slave);
  ASSERT_NE(opened, nullptr);
  host_terminal* terminal = boot_with(std::move(opened), pty);
  EXPECT_TRUE(pty.wait_for("\x1b[?1049h"));
  EXPECT_TRUE(key_pending());
  terminal->stop();
  EXPECT_TRUE(pty.wait_for("\x1b[?1049l"));
  machine_shutdown();
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

TEST(TerminalPty, StopBeforeStartAndDestructionAreSafe) {
  pty_pair pty;
  open_host_terminal(pty.slave, pty.slave)->stop();
  {
    auto terminal = open_host_terminal(pty.slave, pty.slave);
    terminal->start();
  } // the destructor gives the terminal back
  EXPECT_TRUE(pty.wait_for("\x1b[?1049l"));
}
