// The progress figures on the form: the bar and percentage, bytes missing,
// minutes left and the effective speed.
#include <gtest/gtest.h>

#include <string>

#include "platform/bios.h"
#include "platform/progress_line.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "tests/screen/drawn_form.h"

namespace {

constexpr int bar_row = 9, bar_first = 2, bar_last = 77;

struct progress : drawn_form {
  void SetUp() override {
    drawn_form::SetUp();
    set_attribute(15, 3, screen);
  }
  // The bar: its first `cells` characters black on light grey, the rest black
  // on cyan, except the percentage (columns 39 and 40, 41 too for 100), which
  // is written over it in bright white on cyan.
  void expect_bar(int cells) {
    int percent_end = percent_done > 99 ? 41 : 40;
    for (int column = bar_first; column <= bar_last; ++column) {
      uint8_t expected = column < bar_first + cells ? 0x70 : 0x30;
      if (column >= 39 && column <= percent_end) expected = 0x3F;
      EXPECT_EQ(m.attribute_at(bar_row, column), expected) << "column " << column;
    }
  }
  // A whole file: 100 percent, the whole bar, no byte missing.
  void expect_all_done() {
    EXPECT_EQ(percent_done, 100);
    expect_bar(76);
    EXPECT_EQ(m.text_at(9, 39, 3), "100");
    EXPECT_EQ(m.field_text(field_missing), "0      ");
  }
};

} // namespace

TEST_F(progress, the_bar_covers_0_38_and_76_cells_at_0_50_and_100_percent) {
  struct {
    uint32_t offset;
    int16_t percent;
    int cells;
    const char* shown;
  } cases[] = {{0, 0, 0, "0 "}, {500, 50, 38, "50"}, {1000, 100, 76, "100"}};
  for (auto c : cases) {
    show_progress({.offset = c.offset, .size = 1000});
    EXPECT_EQ(percent_done, c.percent);
    expect_bar(c.cells);
    EXPECT_EQ(m.text_at(9, 39, 3).substr(0, std::string(c.shown).size()), c.shown);
    EXPECT_EQ(screen.attribute, 0x3F) << "left in bright white on cyan";
  }
  // The bar keeps the progress text; 100 covers its "%" in column 41.
  EXPECT_EQ(m.text_at(9, 2, 2), "0%");
  EXPECT_EQ(m.text_at(9, 39, 3), "100");
  EXPECT_EQ(m.text_at(9, 74, 4), "100%");
  EXPECT_EQ(m.field_text(field_missing), "0      ");
}

TEST_F(progress, an_empty_file_shows_100_percent) {
  show_progress({.offset = 0, .size = 0});
  expect_all_done();
}

TEST_F(progress, an_offset_past_the_end_keeps_the_bar_within_its_text) {
  show_progress({.offset = 5000, .size = 1000});
  expect_all_done();
  EXPECT_EQ(m.attribute_at(9, 78), 0x30);
  EXPECT_EQ(m.text_at(9, 78, 2), " \xBA");
}

TEST_F(progress, minutes_left_are_missing_bytes_over_the_bytes_a_minute) {
  struct {
    uint16_t bps;
    uint32_t missing;
    const char* shown;
  } cases[] = {{2400, 36000, "02.5 "}, {2400, 0, "00.0 "}, {9600, 57600, "01.0 "},
               {300, 1800 * 125 + 900, "125.5"},
               // What the field cannot hold is shown as its largest figure;
               // minutes past 16 bits and tenths past 32 are no garbage.
               {300, 1800 * 999 + 1790, "999.9"}, {300, 1800 * 1000, "999.9"},
               {300, 118000000, "999.9"}, {1200, 472000000, "999.9"}, {2400, 4294967295u, "999.9"}};
  for (auto c : cases) {
    show_missing(c.missing, c.bps);
    EXPECT_EQ(m.field_text(field_time), c.shown) << c.bps << " " << c.missing;
  }
}

// The count is written over the field's whole room up to the divider: a
// shorter one after a longer leaves no digit of it behind, and one too long
// for the room is shown in KiB or MiB instead of running over the divider.
TEST_F(progress, bytes_missing_are_written_over_the_whole_field) {
  const struct {
    uint32_t missing;
    const char* shown;
  } cases[] = {{2396162, "2396162"}, {239616, "239616 "}, {12345, "12345  "}, {9999999, "9999999"},
               {12345678, "12057K "}, {1025, "1025   "}, {4294967295u, "4096M  "},
               {0, "0      "}};
  for (const auto& c : cases) {
    show_missing(c.missing, 9600);
    EXPECT_EQ(m.text_at(7, 60, 8), std::string(c.shown) + "\xB3") << c.missing;
  }
}

TEST_F(progress, without_a_line_speed_the_time_keeps_what_it_shows) {
  show_missing(12345, 0);
  EXPECT_EQ(m.field_text(field_missing), "12345  ");
  EXPECT_EQ(m.field_text(field_time), "00:0 ");
}

TEST_F(progress, speed_counts_ten_bits_a_byte_since_the_start) {
  m.clock.set_epoch_start(1700000000);
  start_time = calendar_time();
  speed_base = 1000;
  m.clock.advance(100LL * 1000000000);
  show_progress({.offset = 25000, .size = 100000, .data_offset = 25000});
  EXPECT_EQ(m.field_text(field_speed), "2400 bps           ");
}

// Whole calendar seconds: 7 s of data at 115200 bps may measure as 6 s
// (134400 bps).  No transfer goes beyond its line's rate; a line without a
// known rate shows what was measured.
TEST_F(progress, speed_never_reads_above_the_lines_rate) {
  const struct {
    uint32_t line_bps;
    const char* shown;
    uint32_t reported; // to the one-line display
  } cases[] = {{115200, "115200 bps         ", 115200}, {0, "134400 bps         ", 134400}};
  for (const auto& c : cases) {
    m.clock.set_epoch_start(1700000000);
    start_time = calendar_time();
    speed_base = 0;
    m.clock.advance(6LL * 1000000000);
    show_progress({.offset = 80640, .size = 200000, .data_offset = 80640, .line_bps = c.line_bps});
    EXPECT_EQ(m.field_text(field_speed), c.shown) << c.line_bps;
    EXPECT_EQ(progress_line_latest().bps, c.reported);
  }
}

TEST_F(progress, speed_keeps_what_it_shows_before_the_start_and_in_the_first_second) {
  const progress_figures figures{.offset = 5000, .size = 100000, .data_offset = 5000};
  start_time = 0;
  show_progress(figures);
  EXPECT_EQ(m.field_text(field_speed), std::string(19, ' '));

  start_time = calendar_time();
  show_progress(figures);
  EXPECT_EQ(m.field_text(field_speed), std::string(19, ' '));
}

// Modern lines and files: figures the 16- and 32-bit arithmetic got wrong.
TEST_F(progress, a_speed_above_32767_bps_and_a_large_file_show_true_figures) {
  m.clock.set_epoch_start(1700000000);
  start_time = calendar_time();
  speed_base = 0;
  m.clock.advance(1000LL * 1000000000);
  // 100 MB, half done; 11.3 MB of it came since the start.
  show_progress({.offset = 50000000, .size = 100000000, .data_offset = 11300000});
  EXPECT_EQ(percent_done, 50);
  EXPECT_EQ(m.field_text(field_speed), "113000 bps         ");
}
