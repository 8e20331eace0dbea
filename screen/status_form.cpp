// The status form's texts and fields, the shared figures, and writing a
// text into a field.
#include "screen/status_form.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "screen/text_screen.h"

const status_field field_file{7, 11, 12};
// The byte counts have the whole room before the next divider: a figure is
// written over all of it, so that a shorter one leaves no digit behind.
const status_field field_total{7, 39, 7};
const status_field field_missing{7, 60, 7};
const status_field field_head{7, 75, 2};
const status_field field_percent{9, 39, 2};
const status_field field_trace{11, 2, 44};
const status_field field_block{11, 60, 4};
const status_field field_errors{11, 76, 2};
const status_field field_message{13, 2, 64};
const status_field field_time{13, 69, 5};
const status_field field_speed{15, 26, 19};

int16_t error_count = 0;
int16_t percent_done = 0;
uint32_t start_time = 0;
uint32_t speed_base = 0;
char text_buf[80];

namespace {
std::string message_text; // the whole of field_message's last text
}

// "0%" at the start, "%" at the 40th character (after field_percent), "100%" at the end.
#define PROGRESS_TEXT "0%                                     %                                100%"
const char progress_text[77] = PROGRESS_TEXT;

namespace {

constexpr int form_width = 78;
constexpr int form_column = 1; // screen column of each text's first character

// A text placed at a screen column of its row.
struct piece {
  int column;
  const char* text;
};

struct form_line {
  char text[form_width + 1];
};

// One 78-character form line: the fill character with the pieces over it.
constexpr form_line line(std::initializer_list<piece> pieces, char fill = ' ') {
  form_line result{};
  for (int i = 0; i < form_width; ++i) result.text[i] = fill;
  for (const piece& p : pieces) {
    for (int i = 0; p.text[i] != '\0'; ++i) result.text[p.column - form_column + i] = p.text[i];
  }
  result.text[form_width] = '\0';
  return result;
}

constexpr int length(const char* text) {
  int n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// A banner text in the middle of the line.
constexpr piece centred(const char* text) {
  return {form_column + (form_width - length(text)) / 2, text};
}

// Code page 437 line characters.
constexpr char horizontal = '\xC4';
constexpr char vertical[] = "\xB3";
constexpr char down_joint[] = "\xC2";
constexpr char up_joint[] = "\xC1";
constexpr char cross[] = "\xC5";

constexpr form_line form_lines[form_text_count] = {
    // Rows 1..5: the title banner.
    line({centred("K E S T R E L")}),
    line({}),
    line({centred("file transfer over a serial line")}),
    line({centred("one file, between two computers that both run KESTREL")}),
    line({centred("sender: /tx and the file's name      receiver: /rx")}),
    // Rows 6..15: the fields and their labels.
    line({{24, down_joint}, {46, down_joint}, {67, down_joint}}, horizontal),
    line({{2, "F i l e:"},
          {24, vertical},
          {26, "Bytes total:"},
          {46, vertical},
          {48, "Missing   :"},
          {67, vertical},
          {69, "Head:"},
          {77, "h"}}),
    line({{24, up_joint}, {46, up_joint}, {67, up_joint}}, horizontal),
    line({{2, PROGRESS_TEXT}}),
    line({{46, down_joint}, {67, down_joint}}, horizontal),
    line({{46, vertical}, {48, "Block size: 0"}, {67, vertical}, {69, "Error: 0"}}),
    line({{46, up_joint}, {67, cross}}, horizontal),
    line({{67, vertical}, {69, "00:0 mins"}}),
    line({{67, up_joint}}, horizontal),
    line({{2, "ESC to local return"}, {24, vertical}, {46, vertical}}),
};

} // namespace

const char* const form_texts[form_text_count] = {
    form_lines[0].text,  form_lines[1].text,  form_lines[2].text,  form_lines[3].text,
    form_lines[4].text,  form_lines[5].text,  form_lines[6].text,  form_lines[7].text,
    form_lines[8].text,  form_lines[9].text,  form_lines[10].text, form_lines[11].text,
    form_lines[12].text, form_lines[13].text, form_lines[14].text,
};

void draw_status_form(uint8_t* save_area) {
  set_attribute(0, 3, screen);
  explode_window(0, 79, 0, 16, save_area, 2, screen);
  for (uint16_t row = 1; row <= form_text_count; ++row) {
    move_to(row, form_column, screen);
    write_text(form_texts[row - 1], screen);
  }
}

void status_form_reset() {
  error_count = 0;
  percent_done = 0;
  start_time = 0;
  speed_base = 0;
  message_text.clear();
}

void show_field(const status_field& field, const char* text) {
  // Padded to the field's width so that a shorter text wipes out a longer
  // one; a longer text runs on over the form, but is cut at the buffer's end.
  char padded[80];
  std::snprintf(padded, sizeof padded, "%-*s", int(field.width), text != nullptr ? text : "");
  move_to(uint16_t(field.row), uint16_t(field.column), screen);
  write_text(padded, screen);
  if (&field == &field_message) message_text = text != nullptr ? text : "";
}

void show_byte_count(const status_field& field, uint32_t count) {
  // Past the field's room a count is shown in KiB, then MiB, rounded up so
  // that bytes still missing never read as none.
  constexpr const char* units[] = {"", "K", "M"};
  uint64_t shown = count;
  for (const char* unit : units) {
    std::snprintf(text_buf, sizeof text_buf, "%llu%s", static_cast<unsigned long long>(shown), unit);
    if (int(std::strlen(text_buf)) <= field.width) break;
    shown = (shown + 1023) / 1024;
  }
  show_field(field, text_buf);
}

void show_message_with_note(const char* message, const char* note) {
  constexpr int note_column = 40; // where the note stands after a short message
  const int width = field_message.width;
  const int note_width = int(std::strlen(note));
  const int room = width - note_width - 1; // the message, then a blank
  std::string shown = message;
  if (int(shown.size()) > room) shown = shown.substr(0, size_t(room > 3 ? room - 3 : 0)) + "...";
  const int at = std::max(note_column - field_message.column, int(shown.size()) + 1);
  shown.resize(size_t(at), ' ');
  shown += note;
  show_field(field_message, shown.c_str());
  message_text = std::string(message) + " " + note;
}

const char* last_message() { return message_text.c_str(); }

void count_error() {
  error_count = int16_t(error_count + 1);
  std::snprintf(text_buf, sizeof text_buf, "%d", error_count);
  show_field(field_errors, text_buf);
}
