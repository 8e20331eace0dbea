// The status form on the screen: its frame, its texts by row and column,
// and writing into its fields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/video.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "tests/screen/drawn_form.h"

namespace {

// What a form row should hold in screen columns 1..78.
struct piece {
  int column;
  std::string text;
};

// Lays the pieces over a row of 78 fill characters, each replacing as many characters as it
// brings. Columns count from 1, so {24, bar} lands on index 23 and the length stays 78. A piece
// must end by column 78, or the row grows and no comparison can match.
std::string form_row(const std::vector<piece>& pieces, char fill = ' ') {
  std::string row(78, fill);
  for (const piece& p : pieces) row.replace(size_t(p.column - 1), p.text.size(), p.text);
  return row;
}

const std::string rule_down = "\xC2", rule_up = "\xC1", cross = "\xC5", bar = "\xB3";
constexpr char rule = '\xC4';

struct form_on_screen : drawn_form {};

} // namespace

TEST_F(form_on_screen, has_the_double_frame_around_rows_0_to_16) {
  EXPECT_EQ(m.text_at(0, 0, 1), "\xC9");
  EXPECT_EQ(m.text_at(0, 1, 78), std::string(78, '\xCD'));
  EXPECT_EQ(m.text_at(0, 79, 1), "\xBB");
  EXPECT_EQ(m.text_at(16, 0, 1), "\xC8");
  EXPECT_EQ(m.text_at(16, 1, 78), std::string(78, '\xCD'));
  EXPECT_EQ(m.text_at(16, 79, 1), "\xBC");
  for (int row = 1; row <= 15; ++row) {
    EXPECT_EQ(m.text_at(row, 0, 1), "\xBA") << row;
    EXPECT_EQ(m.text_at(row, 79, 1), "\xBA") << row;
  }
  EXPECT_EQ(m.attribute_at(0, 0), 0x30);
  // Drawing leaves its own black on cyan as the current attribute, so a test that expects bright
  // white must call set_attribute first.
  EXPECT_EQ(screen.attribute, 0x30);
}

TEST_F(form_on_screen, rows_6_to_15_hold_the_labels_and_lines_where_the_table_puts_them) {
  const std::string progress =
      "0%                                     %                                100%";
  ASSERT_EQ(progress.size(), 76u);
  const std::string expected[10] = {
      form_row({{24, rule_down}, {46, rule_down}, {67, rule_down}}, rule),
      form_row({{2, "F i l e:"},
                {24, bar},
                {26, "Bytes total:"},
                {46, bar},
                {48, "Missing   :"},
                {67, bar},
                {69, "Head:"},
                {77, "h"}}),
      form_row({{24, rule_up}, {46, rule_up}, {67, rule_up}}, rule),
      form_row({{2, progress}}),
      form_row({{46, rule_down}, {67, rule_down}}, rule),
      form_row({{46, bar}, {48, "Block size: 0"}, {67, bar}, {69, "Error: 0"}}),
      form_row({{46, rule_up}, {67, cross}}, rule),
      form_row({{67, bar}, {69, "00:0 mins"}}),
      form_row({{67, rule_up}}, rule),
      form_row({{2, "ESC to local return"}, {24, bar}, {46, bar}}),
  };
  for (int row = 6; row <= 15; ++row) {
    EXPECT_EQ(m.text_at(row, 1, 78), expected[row - 6]) << "row " << row;
    // form_texts starts with row 1 at index 0 while expected starts with row 6, hence the two
    // subtractions. Comparing both the screen and the table to one literal catches a wrong table
    // as well as wrong drawing.
    EXPECT_EQ(std::string(form_texts[row - 1]), expected[row - 6]) << "row " << row;
  }
  // The fields sit right after their labels.
  EXPECT_EQ(m.text_at(9, 41, 1), "%");
  EXPECT_EQ(m.text_at(7, 77, 1), "h");
  EXPECT_EQ(m.text_at(11, 60, 1), "0");
  EXPECT_EQ(m.text_at(11, 76, 1), "0");
  EXPECT_EQ(m.text_at(13, 74, 4), "mins");
}

TEST_F(form_on_screen, rows_1_to_5_are_a_banner_with_a_blank_second_line) {
  for (int row = 1; row <= 15; ++row) {
    EXPECT_EQ(std::string(form_texts[row - 1]).size(), 78u) << row;
    for (int column = 1; column <= 78; ++column)
      ASSERT_EQ(m.attribute_at(row, column), 0x30) << row << "," << column;
  }
  EXPECT_NE(m.row_text(1).find("K E S T R E L"), std::string::npos);
  EXPECT_EQ(m.text_at(2, 1, 78), std::string(78, ' '));
}

TEST_F(form_on_screen, a_field_text_is_padded_to_the_width_of_the_field) {
  set_attribute(15, 3, screen);
  show_field(field_file, "TWELVE__.TXT");
  EXPECT_EQ(m.field_text(field_file), "TWELVE__.TXT");
  EXPECT_EQ(m.text_at(7, 23, 2), " \xB3") << "a full field stops at its edge";
  // Three characters after twelve: the nine blanks must wipe the old name, and column 22, the last
  // of the field, must take the current 0x3F instead of the form's 0x30.
  show_field(field_file, "A.B");
  EXPECT_EQ(m.field_text(field_file), "A.B         ");
  EXPECT_EQ(m.attribute_at(7, 22), 0x3F);
}

TEST_F(form_on_screen, a_longer_text_runs_on_and_one_past_the_buffer_is_cut) {
  // The head field starts at column 75, so four characters reach column 78; they overwrite the h
  // in column 77 and stop just short of the frame.
  show_field(field_head, "ABCD");
  EXPECT_EQ(m.text_at(7, 75, 4), "ABCD");
  EXPECT_EQ(m.text_at(7, 79, 1), "\xBA");

  std::string long_text(100, 'Z');
  show_field(field_message, long_text.c_str());
  // 79 characters fit the buffer: columns 2..79 of row 13 and column 0 of row 14.
  EXPECT_EQ(m.text_at(13, 2, 78), std::string(78, 'Z'));
  // The rule right after the Z shows the cut: an 80th character would have replaced it.
  EXPECT_EQ(m.text_at(14, 0, 2), std::string("Z") + rule);
}

// The note is 23 characters and needs a blank before it, so 40 of the 64 columns remain for the
// message. The second message is exactly 40 long and fits; the third is 54 long and keeps its
// first 37 characters plus three dots.
TEST_F(form_on_screen, a_note_follows_its_message_whole_and_only_a_message_too_long_for_both_is_shortened) {
  const std::string note = "** possible recovery **";
  // Taken before the first write: columns 66 to 79 hold the divider, the minutes and the right
  // frame, which no message may disturb.
  const std::string right_of_the_field = m.text_at(13, 66, 14);
  const struct {
    const char* message;
    std::string on_the_form; // field_message, 64 columns
  } rows[] = {
      // A short message leaves the note at column 40.
      {"Time out or carrier", "Time out or carrier" + std::string(19, ' ') + note + "   "},
      // One that reaches column 40 pushes the note to the field's end.
      {"Error: received 3000 of 4294967295 bytes", "Error: received 3000 of 4294967295 bytes " + note},
      // Too long for both: shortened, and says so.
      {"Partial replaced; data lost: No such file or directory",
       "Partial replaced; data lost: No such ... " + note},
  };
  for (const auto& r : rows) {
    show_field(field_message, r.message); // an older text, wiped out
    show_message_with_note(r.message, note.c_str());
    EXPECT_EQ(m.field_text(field_message), r.on_the_form) << r.message;
    EXPECT_EQ(m.text_at(13, 66, 14), right_of_the_field) << "nothing runs on over the form";
    EXPECT_EQ(last_message(), std::string(r.message) + " " + note) << "kept whole for the outcome line";
  }
}

TEST_F(form_on_screen, count_error_adds_one_and_shows_the_count) {
  count_error();
  EXPECT_EQ(error_count, 1);
  EXPECT_EQ(m.field_text(field_errors), "1 ");
  for (int i = 0; i < 10; ++i) count_error();
  EXPECT_EQ(m.field_text(field_errors), "11");
}

// Uses its own test_machine instead of the fixture, because the screen must be filled and recorded
// before the form is drawn.
TEST(status_form, put_up_and_taken_down_leaves_the_screen_as_it_was) {
  test_machine m;
  for (uint16_t cell = 0; cell < video_columns * video_rows; ++cell)
    video_write_cell(0xB800, uint16_t(cell * 2), uint8_t('a' + cell % 26), uint8_t(cell % 256));
  std::vector<std::string> rows;
  std::vector<uint8_t> attributes;
  for (int row = 0; row < 25; ++row) {
    rows.push_back(m.row_text(row));
    for (int column = 0; column < 80; ++column) attributes.push_back(m.attribute_at(row, column));
  }
  screen_init(screen);
  // Has to follow screen_init, which sets the flag itself for the adapter it finds.
  set_snow_check(0, screen);
  uint8_t save_area[form_save_bytes];
  draw_status_form(save_area);
  // Without this, a form that was never drawn would pass the comparison below.
  ASSERT_NE(m.row_text(7), rows[7]);
  EXPECT_EQ(m.row_text(17), rows[17]) << "the form ends at row 16";

  // Left, right, top, bottom: the 17 full rows of the form, 17 * 80 * 2 = 2720 bytes of save_area.
  restore_block(0, 79, 0, 16, save_area, screen);
  for (int row = 0; row < 25; ++row) {
    EXPECT_EQ(m.row_text(row), rows[size_t(row)]) << row;
    for (int column = 0; column < 80; ++column)
      ASSERT_EQ(m.attribute_at(row, column), attributes[size_t(row * 80 + column)]);
  }
}
