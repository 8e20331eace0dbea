// The status form over rows 0..16: its texts, its fields, and the progress
// figures (percentage bar, bytes missing, minutes left, speed).
#pragma once
#include <cstdint>

struct status_field {
  int16_t row, column, width;
};

extern const status_field field_file, field_total, field_missing, field_head, field_percent,
    field_trace, field_block, field_errors, field_message, field_time, field_speed;

constexpr int form_text_count = 15; // rows 1..15, 78 characters each
extern const char* const form_texts[form_text_count];
// The 76-character progress text of row 9, columns 2..77.
extern const char progress_text[77];

// What the form covers, rows 0..16 and columns 0..79, saved beneath it.
constexpr int form_save_bytes = 17 * 80 * 2; // 2720
// Put the form up: in black on cyan (30h), the exploding window with the
// double-line frame over rows 0..16, saving the screen beneath it into
// save_area (form_save_bytes), then the fifteen texts at column 1 of rows
// 1..15.  The attribute stays 30h; the cursor is left as it was.
void draw_status_form(uint8_t* save_area);

extern int16_t error_count;
extern int16_t percent_done;
extern uint32_t start_time; // calendar seconds, 0 = not set
extern uint32_t speed_base;
extern char text_buf[80]; // scratch for texts with numbers
// The counts above as a fresh run finds them (tests).
void status_form_reset();

void show_field(const status_field& field, const char* text);
// A byte count in field_total or field_missing: decimal where it fits, else
// in KiB ("12057K") or MiB ("4096M").
void show_byte_count(const status_field& field, uint32_t count);
// The message with a note after it ("** possible recovery **") in
// field_message: the note at column 40, or after a message that reaches
// it; the message is shortened on the form only as far as the field needs
// for the note to stay whole.
void show_message_with_note(const char* message, const char* note);
// The whole text last put into field_message (with its note), however much
// of it the form had room for; "" at a run's start.
const char* last_message();
// What the progress figures are worked out from; the transfer knows them.
struct progress_figures {
  uint32_t offset;       // how far the file has come
  uint32_t size;         // the whole file
  uint32_t data_offset;  // of the last data block: the speed is what came since speed_base
  uint32_t line_bps;     // 0 = unknown: the minutes left keep what they show
};
void show_progress(const progress_figures& figures);
void show_missing(uint32_t missing, uint32_t line_bps);
// Add one to error_count and show it in field_errors.
void count_error();
