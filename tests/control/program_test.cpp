// Whole runs of the driver: command-line errors never touch the line, the
// screen comes back, "/debug" dumps the ring, the alarm waits for a key, and
// a receiver run closes the line as it found it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/host_terminal.h"
#include "platform/keyboard.h"
#include "platform/port_trace.h"
#include "platform/ports.h"
#include "platform/video.h"
#include "tests/support/test_machine.h"

namespace {

// A run whose end alarm stops at once: of two keys typed ahead, the alarm
// drops the first and stops at the second.
int run(test_machine& m, std::vector<std::string> args) {
  m.press(' ');
  m.press(' ');
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run_program(int(args.size()), argv.data());
}

bool touched_a_uart(const std::vector<port_access>& trace) {
  for (const port_access& a : trace) {
    for (uint16_t base : {0x3F8, 0x2F8, 0x3E8, 0x2E8})
      if (a.port >= base && a.port < base + 8) return true;
  }
  return false;
}

// A directory of its own for the test, as the current directory; the one
// before it is current again afterwards (a later test must not run in a
// directory that is gone).
struct temp_cwd {
  std::filesystem::path before = std::filesystem::current_path();
  std::string path;
  temp_cwd() {
    char pattern[] = "/tmp/kestrel_program_XXXXXX";
    path = mkdtemp(pattern);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~temp_cwd() {
    std::filesystem::current_path(before);
    std::filesystem::remove_all(path);
  }
};

std::vector<uint8_t> file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace

// Each case in a process of its own: the run's settings start fresh.
class CommandLineErrors : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CommandLineErrors, EndTheRunWithStatusOneAndNeverOpenTheLine) {
  temp_cwd dir;
  std::ofstream("exists.txt") << "data";
  test_machine m;
  port_trace_begin();
  EXPECT_EQ(run(m, GetParam()), 1);
  EXPECT_FALSE(touched_a_uart(port_trace_take()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CommandLineErrors,
    testing::Values(std::vector<std::string>{"kestrel"}, std::vector<std::string>{"kestrel", "/tx"},
                    std::vector<std::string>{"kestrel", "/tx", "missing.txt"},
                    // A batch with no file there at all, or with an option written apart.
                    std::vector<std::string>{"kestrel", "/TX", "missing.txt", "other.txt"},
                    std::vector<std::string>{"kestrel", "/tx", "exists.txt", "/bbs"},
                    std::vector<std::string>{"kestrel", "/bbs/tx"}));

TEST(EndOfRun, ScreenAndCursorComeBack) {
  test_machine m;
  for (uint16_t cell = 0; cell < 17 * 80; ++cell)
    video_write_cell(0xB800, uint16_t(cell * 2), uint8_t('a' + cell % 26), uint8_t(cell % 128));
  std::vector<std::string> rows;
  for (int row = 0; row <= 16; ++row) rows.push_back(m.row_text(row));
  const uint8_t attribute = m.attribute_at(7, 33);
  bios_set_cursor_position(0, 20, 7);
  EXPECT_EQ(run(m, {"kestrel"}), 1);
  const cursor_state cursor = video_cursor();
  EXPECT_EQ(cursor.row, 20);
  EXPECT_EQ(cursor.column, 7);
  EXPECT_TRUE(cursor.visible);
  for (int row = 0; row <= 16; ++row) EXPECT_EQ(m.row_text(row), rows[size_t(row)]) << row;
  EXPECT_EQ(m.attribute_at(7, 33), attribute);
}

TEST(DebugDump, SenderUsageErrorStillDumpsTheUnusedRing) {
  temp_cwd dir;
  std::ofstream("exists.txt") << "data";
  test_machine m;
  // An option written apart after the file: the usage line.
  EXPECT_EQ(run(m, {"kestrel", "/tx/debug", "exists.txt", "/bbs"}), 1);
  EXPECT_EQ(file_bytes("serial.dat"), std::vector<uint8_t>(16384, 0));
}

TEST(DebugDump, NotWrittenInBbsMode) {
  temp_cwd dir;
  std::ofstream("exists.txt") << "data";
  test_machine m;
  EXPECT_EQ(run(m, {"kestrel", "/bbs/tx/debug", "exists.txt", "/off"}), 1);
  EXPECT_FALSE(std::ifstream("serial.dat").good());
}

TEST(DebugDump, NotLookedForWhenTheSendersFileIsMissing) {
  temp_cwd dir;
  test_machine m;
  EXPECT_EQ(run(m, {"kestrel", "/tx/debug", "missing.txt"}), 1);
  EXPECT_FALSE(std::ifstream("serial.dat").good());
}

TEST(EndOfRun, KeyTypedAheadIsDroppedAndTheAlarmSoundsUntilTheNext) {
  test_machine m;
  m.press(' ');
  const int64_t start = m.clock.now_ns();
  // One alarm cycle is about 2.4 s of the machine's time.
  m.press_at(start + 3'000'000'000LL, ' ');
  port_trace_begin();
  std::string name = "kestrel";
  char* argv[] = {name.data(), nullptr};
  EXPECT_EQ(run_program(1, argv), 1);
  EXPECT_GE(m.clock.now_ns() - start, 3'000'000'000LL);
  int tones = 0;
  uint8_t speaker = 0;
  for (const port_access& a : port_trace_take()) {
    if (a.out && a.port == 0x43) ++tones;
    if (a.out && a.port == 0x61) speaker = a.value;
  }
  EXPECT_GE(tones, 12 + 28); // at least one whole cycle
  EXPECT_EQ(speaker & 0x03, 0);
}

// A receiver that nobody answers gives up; the driver closes the line with
// everything as it was, only the speed given by /baud= staying.
TEST(ReceiverRun, LineIsClosedAsFoundAndTheGivenSpeedStays) {
  test_machine m;
  memory_line& com2 = m.line(2);
  const uint8_t mcr = 0x01, ier = 0x00, mask = port_in(0x21);
  port_out(0x2FC, mcr);
  const interrupt_handler vector = get_vector(0x0B);
  // The receiver drops keys other than ESC: keep some coming for the alarm.
  for (int second = 1; second <= 120; ++second) m.press_at(m.clock.now_ns() + second * 1'000'000'000LL, ' ');
  EXPECT_EQ(run(m, {"kestrel", "/port=2/baud=2400"}), 1);
  EXPECT_EQ(com2.sent().front(), 'S');
  EXPECT_EQ(port_in(0x2F9), ier);
  EXPECT_EQ(port_in(0x2FC), mcr);
  EXPECT_EQ(port_in(0x21), mask);
  EXPECT_EQ(get_vector(0x0B), vector);
  EXPECT_EQ(com2.format_now().bps, 2400u);
  EXPECT_EQ(port_in(0x2FB), 0x03);
  EXPECT_TRUE(m.line(1).sent().empty());
}

// A port whose line cannot be opened ends the run, but not from inside the
// register access that wired the port: the access returns, the port reading
// as one with nothing plugged in, and the run ends at the program's next idle
// or keyboard call, with exit status 1 and the reason on its last line.
TEST(WiringFailure, ALineThatCannotBeOpenedEndsTheRunAtTheNextIdleWithItsReason) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    bool (*next_call)();
  } calls[] = {
      {"an idle step", [] {
         cpu_idle();
         return true;
       }},
      {"a look at the keyboard", [] { return key_pending(); }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          test_machine m;
          m.com1_refused = "COM1: cannot open /dev/ttyS0: No such file or directory";
          const uint8_t msr = port_in(0x3FE);
          std::fprintf(stderr, "the access returned, DCD %d\n", msr >> 7);
          c.next_call();
          std::fprintf(stderr, "still running\n");
        },
        ::testing::ExitedWithCode(1),
        "the access returned, DCD 0\nkestrel: COM1: cannot open /dev/ttyS0: No such file or directory "
        "\\(exit status 1\\)\n$");
  }
}
