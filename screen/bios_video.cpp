// The BIOS video services in use: mode, display page, window clearing and
// the hardware cursor (always on page 0).
#include "platform/bios.h"
#include "screen/text_screen.h"

uint8_t get_video_mode(uint8_t& columns) { return bios_get_video_mode(columns); }

void set_video_mode(uint8_t mode) { bios_set_video_mode(mode); }

void set_display_page(uint8_t page) { bios_set_display_page(page & 0x07); }

void scroll_up(uint8_t lines, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
               uint8_t attribute) {
  bios_scroll_up(lines, attribute, uint8_t(top), uint8_t(left), uint8_t(bottom), uint8_t(right));
}

void place_cursor(uint16_t row, uint16_t column) {
  bios_set_cursor_position(0, uint8_t(row), uint8_t(column));
}

void read_cursor(uint16_t& row, uint16_t& column) {
  uint8_t r = 0, c = 0;
  bios_get_cursor_position(0, r, c);
  row = r;
  column = c;
}

void show_cursor(int16_t on) {
  uint8_t columns = 0;
  bool monochrome = get_video_mode(columns) == 7;
  uint8_t start_line = monochrome ? 12 : 6;
  uint8_t end_line = monochrome ? 13 : 7;
  if (on == 0) {
    // Bit 5 of the start line hides the cursor: shape word 2000h.
    start_line = 0x20;
    end_line = 0x00;
  }
  bios_set_cursor_shape(start_line, end_line);
}
