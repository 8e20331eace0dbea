// The progress figures: percentage bar, bytes missing, minutes left, speed.
#include <cstdio>

#include "platform/bios.h"
#include "platform/progress_line.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"

namespace {

constexpr int16_t bar_row = 9, bar_column = 2, bar_width = 76;

// Percentage of the file done at offset.  An empty file counts as done and
// an offset past the end as 100, so the bar never leaves its text.  The
// product is taken in 64 bits: in 32 it wraps for files above 42 MB.
int16_t percent_at(uint32_t offset, uint32_t size) {
  if (size == 0) return 100;
  uint64_t percent = uint64_t(offset) * 100u / size;
  return percent > 100 ? 100 : int16_t(percent);
}

// The speed shown, or 0 when there is none to show yet.
uint64_t show_speed(uint32_t data_offset, uint32_t line_bps) {
  uint32_t seconds = calendar_time() - start_time;
  // In the first second there is nothing to divide by: the field keeps
  // what it shows.
  if (seconds == 0) return 0;
  // Ten line bits a byte.  Shown whole: cut to 16 signed bits, as the figure
  // once was, any line above 32767 bps would show a negative speed.
  uint64_t bps = uint64_t(data_offset - speed_base) * 10u / seconds;
  // The calendar counts whole seconds, so the time measured may be up to a
  // second short and the figure read above the line's rate, which no
  // transfer goes beyond: it is held to that rate.
  if (line_bps != 0 && bps > line_bps) bps = line_bps;
  std::snprintf(text_buf, sizeof text_buf, "%llu bps", static_cast<unsigned long long>(bps));
  show_field(field_speed, text_buf);
  return bps;
}

} // namespace

void show_progress(const progress_figures& figures) {
  const uint32_t offset = figures.offset, size = figures.size;
  percent_done = percent_at(offset, size);
  int16_t bar_end = int16_t(percent_done * bar_width / 100);

  set_attribute(0, 7, screen);
  move_to(bar_row, bar_column, screen);
  for (int16_t i = 0; i < bar_end; ++i) write_char(uint8_t(progress_text[i]), screen);
  set_attribute(0, 3, screen);
  write_text(progress_text + bar_end, screen);
  set_attribute(15, 3, screen);

  std::snprintf(text_buf, sizeof text_buf, "%d", percent_done);
  show_field(field_percent, text_buf);
  // Past the end nothing is missing (the difference would wrap to a ten-digit
  // figure running over the form).
  show_missing(offset < size ? size - offset : 0, figures.line_bps);
  const uint64_t bps = start_time != 0 ? show_speed(figures.data_offset, figures.line_bps) : 0;
  progress_line_report(offset < size ? offset : size, size, uint32_t(bps));
}

void show_missing(uint32_t missing, uint32_t line_bps) {
  show_byte_count(field_missing, missing);
  if (line_bps == 0) return; // field_time keeps what it shows

  const uint64_t rate = uint64_t(line_bps) * 6u; // bytes a minute at ten bits a byte
  uint64_t minutes = missing / rate;
  uint64_t tenths = (missing % rate) * 10u / rate;
  // field_time holds five characters: more than 999.9 minutes shows as that.
  if (minutes > 999) {
    minutes = 999;
    tenths = 9;
  }
  std::snprintf(text_buf, sizeof text_buf, "%02u.%1u", unsigned(minutes), unsigned(tenths));
  show_field(field_time, text_buf);
}
