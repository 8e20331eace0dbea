// Runs that end at the command line: the line is never touched, the screen
// comes back, and "/debug" still dumps the unused ring.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "control/program.h"
#include "platform/bios.h"
#include "platform/host_terminal.h"
#include "platform/port_trace.h"
#include "platform/video.h"
#include "tests/support/test_machine.h"

namespace {

int run(std::vector<std::string> args) {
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

// A directory of its own for the test, as the current directory.
struct temp_cwd {
  std::string path;
  temp_cwd() {
    char pattern[] = "/tmp/kestrel_program_XXXXXX";
    path = mkdtemp(pattern);
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~temp_cwd() { std::system(("rm -rf " + path).c_str()); }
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
  EXPECT_EQ(run(GetParam()), 1);
  EXPECT_FALSE(touched_a_uart(port_trace_take()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CommandLineErrors,
    testing::Values(std::vector<std::string>{"kestrel"}, std::vector<std::string>{"kestrel", "/tx"},
                    std::vector<std::string>{"kestrel", "/tx", "missing.txt"},
                    std::vector<std::string>{"kestrel", "/TX", "exists.txt", "other.txt"},
                    std::vector<std::string>{"kestrel", "/rx/tx/bbs"}));

TEST(EndOfRun, ScreenAndCursorComeBack) {
  test_machine m;
  for (uint16_t cell = 0; cell < 17 * 80; ++cell)
    video_write_cell(0xB800, uint16_t(cell * 2), uint8_t('a' + cell % 26), uint8_t(cell % 128));
  std::vector<std::string> rows;
  for (int row = 0; row <= 16; ++row) rows.push_back(m.row_text(row));
  const uint8_t attribute = m.attribute_at(7, 33);
  bios_set_cursor_position(0, 20, 7);
  EXPECT_EQ(run({"kestrel"}), 1);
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
  EXPECT_EQ(run({"kestrel", "/tx/debug", "exists.txt", "second"}), 1);
  EXPECT_EQ(file_bytes("serial.dat"), std::vector<uint8_t>(16384, 0));
}

TEST(DebugDump, NotWrittenInBbsMode) {
  temp_cwd dir;
  std::ofstream("exists.txt") << "data";
  test_machine m;
  EXPECT_EQ(run({"kestrel", "/bbs/tx/debug", "exists.txt", "second"}), 1);
  EXPECT_FALSE(std::ifstream("serial.dat").good());
}

TEST(DebugDump, NotLookedForWhenTheSendersFileIsMissing) {
  temp_cwd dir;
  test_machine m;
  EXPECT_EQ(run({"kestrel", "/tx/debug", "missing.txt"}), 1);
  EXPECT_FALSE(std::ifstream("serial.dat").good());
}
