// The screen record's arithmetic, writing through the write position, the
// retrace waits, block copies and the BIOS services in use.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/bios.h"
#include "platform/port_trace.h"
#include "platform/video.h"
#include "screen/text_screen.h"
#include "tests/support/test_machine.h"

namespace {

// A screen record for the colour adapter with the given retrace flag.
screen_record colour_record(uint16_t snow_check) {
  // Filled in by position: write offset, segment, status port, attribute, retrace flag; a change
  // in the order of the fields must be followed here. Bypassing screen_init lets a test pick the
  // flag itself.
  return screen_record{0, 0xB800, 0x3DA, 0x07, snow_check};
}

// The number of retraces that began during the status reads of the trace:
// each wait ends on a read that finds bit 0 set after one that found it clear.
int retrace_starts(const std::vector<port_access>& trace, uint16_t status_port) {
  int starts = 0;
  // Starts as set so that a retrace already under way at the first read is not counted: reads of
  // 1, 0, 0, 1, 0, 1 give 2.
  bool was_set = true;
  for (const port_access& access : trace) {
    if (access.out || access.port != status_port) continue;
    bool set = (access.value & 1) != 0;
    if (set && !was_set) ++starts;
    was_set = set;
  }
  return starts;
}

// Video memory as it stands, all 4000 bytes.
std::vector<uint8_t> video_contents() {
  std::vector<uint8_t> bytes(video_bytes);
  for (uint16_t i = 0; i < video_bytes; ++i) bytes[i] = video_read_byte(0xB800, i);
  return bytes;
}

// Every cell different in character and attribute.
void fill_with_pattern() {
  // Characters repeat after 90 cells and attributes after 251, so a pair would only recur after 90
  // * 251 = 22590 cells, far beyond the 2000 on the screen; a cell copied to the wrong place
  // therefore shows.
  for (uint16_t cell = 0; cell < video_columns * video_rows; ++cell)
    video_write_cell(0xB800, uint16_t(cell * 2), uint8_t('!' + cell % 90), uint8_t(cell % 251));
}

} // namespace

// Two bytes a cell and 80 cells a row: (24 * 80 + 79) * 2 = 3998 for the last cell.
TEST(move_to, gives_the_byte_offset_of_the_cell) {
  struct {
    uint16_t row, column, offset;
  } cases[] = {{0, 0, 0}, {0, 1, 2}, {1, 0, 160}, {24, 79, 3998}};
  screen_record record = colour_record(0);
  for (auto c : cases) {
    move_to(c.row, c.column, record);
    EXPECT_EQ(record.write_offset, c.offset) << c.row << "," << c.column;
  }
}

// Background times 16 plus foreground: 3 * 16 + 15 = 0x3F.
TEST(set_attribute, puts_background_in_the_high_nibble) {
  struct {
    uint8_t foreground, background;
    uint16_t attribute;
  } cases[] = {{0, 3, 0x30}, {15, 3, 0x3F}, {0, 7, 0x70}, {15, 0, 0x0F}};
  screen_record record = colour_record(0);
  for (auto c : cases) {
    set_attribute(c.foreground, c.background, record);
    EXPECT_EQ(record.attribute, c.attribute);
  }
}

TEST(set_snow_check, any_non_zero_value_is_one) {
  screen_record record = colour_record(0);
  // The -1 catches a check for greater than zero; the flag is switched off between the values so
  // each has to set it anew.
  for (int16_t on : {1, 5, -1}) {
    set_snow_check(on, record);
    EXPECT_EQ(record.snow_check, 1) << on;
    set_snow_check(0, record);
    EXPECT_EQ(record.snow_check, 0);
  }
}

// The parameter is the retrace flag, so each TEST_P below runs with and without waits and must
// leave the same screen contents.
class text_writing : public testing::TestWithParam<uint16_t> {};
INSTANTIATE_TEST_SUITE_P(with_and_without_retrace_waits, text_writing, testing::Values(0, 1));

TEST_P(text_writing, runs_on_past_column_79_to_the_next_row) {
  test_machine m;
  screen_record record = colour_record(GetParam());
  fill_with_pattern();
  std::string row5_before = m.row_text(5);
  set_attribute(15, 3, record);
  move_to(3, 75, record);
  write_text("ABCDEFGHIJ", record);

  EXPECT_EQ(m.text_at(3, 75, 5), "ABCDE");
  EXPECT_EQ(m.text_at(4, 0, 5), "FGHIJ");
  for (int column = 75; column < 80; ++column) EXPECT_EQ(m.attribute_at(3, column), 0x3F);
  for (int column = 0; column < 5; ++column) EXPECT_EQ(m.attribute_at(4, column), 0x3F);
  EXPECT_EQ(m.text_at(4, 5, 1)[0], char('!' + (4 * 80 + 5) % 90)) << "written past the text";
  EXPECT_EQ(m.row_text(5), row5_before);
  // Ten cells from (3,75) end before cell 325, offset 650: the write position stays behind the
  // text so that a following write continues there.
  EXPECT_EQ(record.write_offset, (4 * 80 + 5) * 2);
}

TEST_P(text_writing, waits_for_a_retrace_per_byte_only_with_snow_check) {
  test_machine m;
  screen_record record = colour_record(GetParam());
  port_trace_begin();
  write_text("KESTREL", record);
  write_char('!', record);
  std::vector<port_access> trace = port_trace_take();
  // A character and its attribute are two accesses, each in a retrace of its own.
  EXPECT_EQ(retrace_starts(trace, 0x3DA), GetParam() == 1 ? 16 : 0);
  EXPECT_EQ(m.text_at(0, 0, 8), "KESTREL!");
}

TEST_P(text_writing, save_and_restore_give_back_the_screen_exactly) {
  test_machine m;
  screen_record record = colour_record(GetParam());
  fill_with_pattern();
  std::vector<uint8_t> before = video_contents();

  constexpr uint16_t left = 5, right = 20, top = 2, bottom = 6;
  constexpr size_t size = (right - left + 1) * (bottom - top + 1) * 2;
  std::vector<uint8_t> buffer(size + 1, 0xEE);
  save_block(left, right, top, bottom, buffer.data(), record);
  EXPECT_EQ(buffer[size], 0xEE) << "wrote past the block's size";
  // Cells row after row, character then attribute, no gaps.
  EXPECT_EQ(buffer[0], before[(2 * 80 + 5) * 2]);
  EXPECT_EQ(buffer[1], before[(2 * 80 + 5) * 2 + 1]);
  EXPECT_EQ(buffer[32], before[(3 * 80 + 5) * 2]);
  EXPECT_EQ(buffer[size - 1], before[(6 * 80 + 20) * 2 + 1]);

  // A count of 0 blanks the whole window. Proving that here on the full screen matters, because if
  // the later call on the block cleared nothing, the final comparison would hold even with a
  // restore_block that did nothing.
  scroll_up(0, 0, 79, 0, 24, 0x07);
  ASSERT_NE(video_contents(), before);
  fill_with_pattern(); // everything but the block is back
  // Only the block is blanked, so the final comparison of all 4000 bytes finds both a cell left
  // unrestored and one written outside it.
  scroll_up(0, left, right, top, bottom, 0x07);
  restore_block(left, right, top, bottom, buffer.data(), record);
  EXPECT_EQ(video_contents(), before);
}

TEST(draw_frame, uses_the_single_line_set_for_style_1_and_double_otherwise) {
  struct {
    int16_t style;
    const char* top;
    const char* side;
    const char* bottom;
  } cases[] = {
      {1, "\xDA\xC4\xC4\xC4\xC4\xBF", "\xB3xxxx\xB3", "\xC0\xC4\xC4\xC4\xC4\xD9"},
      {0, "\xC9\xCD\xCD\xCD\xCD\xBB", "\xBAxxxx\xBA", "\xC8\xCD\xCD\xCD\xCD\xBC"},
      {2, "\xC9\xCD\xCD\xCD\xCD\xBB", "\xBAxxxx\xBA", "\xC8\xCD\xCD\xCD\xCD\xBC"},
  };
  for (auto c : cases) {
    test_machine m;
    screen_record record = colour_record(0);
    set_attribute(0, 7, record);
    // The x background reaches beyond the frame on all sides; the checks read columns 9 to 16 to
    // show the neighbours of columns 10 and 15 untouched.
    for (uint16_t row = 0; row < 8; ++row) {
      move_to(row, 0, record);
      write_text("xxxxxxxxxxxxxxxxxxxx", record);
    }
    set_attribute(15, 1, record);
    draw_frame(10, 15, 2, 5, c.style, record);

    EXPECT_EQ(m.text_at(1, 9, 8), "xxxxxxxx") << c.style;
    EXPECT_EQ(m.text_at(2, 9, 8), std::string("x") + c.top + "x") << c.style;
    EXPECT_EQ(m.text_at(3, 9, 8), std::string("x") + c.side + "x") << c.style;
    EXPECT_EQ(m.text_at(4, 9, 8), std::string("x") + c.side + "x") << c.style;
    EXPECT_EQ(m.text_at(5, 9, 8), std::string("x") + c.bottom + "x") << c.style;
    EXPECT_EQ(m.text_at(6, 9, 8), "xxxxxxxx") << c.style;
    EXPECT_EQ(m.attribute_at(2, 10), 0x1F);
    EXPECT_EQ(m.attribute_at(4, 15), 0x1F);
    EXPECT_EQ(m.attribute_at(4, 12), 0x70) << "the inside is not touched";
  }
}

// With top equal to bottom both edges fall on row 8, and the bottom corners are the ones that must
// remain.
TEST(draw_frame, a_flat_frame_shows_the_bottom_edge) {
  test_machine m;
  screen_record record = colour_record(0);
  draw_frame(8, 12, 8, 8, 2, record);
  EXPECT_EQ(m.text_at(8, 8, 5), "\xC8\xCD\xCD\xCD\xBC");
}

TEST(screen_init, switches_to_mode_2_unless_the_mode_is_a_text_mode_it_knows) {
  struct {
    uint8_t before, after;
  } cases[] = {{1, 2}, {0, 2}, {2, 2}, {3, 3}, {7, 7}};
  for (auto c : cases) {
    test_machine m;
    bios_set_video_mode(c.before);
    screen_record record{1234, 0, 0, 0x4F, 7};
    screen_init(record);
    uint8_t columns = 0;
    EXPECT_EQ(bios_get_video_mode(columns), c.after) << int(c.before);
    EXPECT_EQ(record.write_offset, 0);
    EXPECT_EQ(record.attribute, 7);
  }
}

// 0x60 and 0x68 differ only in bit 3, which marks the enhanced adapter as not active; the choice
// then falls to bits 4 and 5 of the equipment byte, both set in 0x31 for monochrome but not in
// 0x21. Only the colour graphics result asks for retrace waits.
TEST(detect_adapter, reads_the_enhanced_information_byte_then_the_equipment_byte) {
  struct {
    uint8_t enhanced, equipment;
    int16_t adapter;
    uint16_t segment, port, snow_check;
  } cases[] = {
      {0x60, 0x21, 2, 0xB800, 0x3DA, 0}, // enhanced adapter active
      {0x60, 0x31, 2, 0xB800, 0x3DA, 0}, // ... whatever the equipment byte says
      {0x68, 0x21, 1, 0xB800, 0x3DA, 1}, // enhanced adapter not active: colour
      {0x00, 0x21, 1, 0xB800, 0x3DA, 1}, // none: colour graphics
      {0x00, 0x31, 0, 0xB000, 0x3BA, 0}, // none: monochrome
      {0x08, 0x31, 0, 0xB000, 0x3BA, 0},
  };
  for (auto c : cases) {
    test_machine m;
    bios_poke_data_byte(0x87, c.enhanced);
    bios_poke_data_byte(0x10, c.equipment);
    EXPECT_EQ(detect_adapter(), c.adapter) << int(c.enhanced) << " " << int(c.equipment);
    screen_record record{};
    screen_init(record);
    EXPECT_EQ(record.screen_segment, c.segment);
    EXPECT_EQ(record.status_port, c.port);
    EXPECT_EQ(record.snow_check, c.snow_check);
  }
}

// The high byte is the first scan line and the low byte the last: 6 to 7 in modes 2 and 3, 12 to
// 13 in mode 7. Bit 13, 0x2000, turns the cursor off.
TEST(show_cursor, hides_with_2000h_and_shows_the_shape_of_the_mode) {
  struct {
    uint8_t mode;
    int16_t on;
    uint16_t shape;
  } cases[] = {{3, 0, 0x2000}, {7, 0, 0x2000}, {3, 1, 0x0607}, {2, 1, 0x0607}, {7, 1, 0x0C0D}};
  for (auto c : cases) {
    test_machine m;
    bios_set_video_mode(c.mode);
    // Sets 0x0102, which no case expects, so a show_cursor that did nothing would fail.
    bios_set_cursor_shape(0x01, 0x02);
    show_cursor(c.on);
    EXPECT_EQ(video_cursor_shape(), c.shape) << int(c.mode) << " " << c.on;
  }
}

TEST(cursor, position_is_placed_and_read_back_on_page_0) {
  test_machine m;
  place_cursor(12, 34);
  // Zeroed first, so 12 and 34 must come from read_cursor; unequal values also expose a swapped
  // row and column.
  uint16_t row = 0, column = 0;
  read_cursor(row, column);
  EXPECT_EQ(row, 12);
  EXPECT_EQ(column, 34);
}
