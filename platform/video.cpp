// Text video memory and the BIOS video services over it.
#include "platform/video.h"

#include "platform/bios.h"
#include "platform/host_terminal.h"
#include "platform/machine_internal.h"

namespace {
// Row by row, two bytes a cell: the character at the even offset, its attribute after it. With 80
// columns, row 1, column 2 starts at (80 + 2) * 2 = 164.
uint8_t cells[video_bytes];
uint64_t generation = 0; // see video_generation
uint8_t video_mode = 3;
uint8_t cursor_row = 0, cursor_column = 0;
uint8_t cursor_start = 6, cursor_end = 7;

bool in_video_memory(uint16_t segment, uint16_t offset) {
  // Both segments reach the same cells; an offset past the end is refused, not wrapped.
  return (segment == 0xB800 || segment == 0xB000) && offset < video_bytes;
}

// The bounds are inclusive and clipped to the screen. The generation rises even when the cells
// already held these values.
void fill_window(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attribute) {
  for (int r = top; r <= bottom && r < video_rows; ++r)
    for (int c = left; c <= right && c < video_columns; ++c) {
      cells[(r * video_columns + c) * 2] = ' ';
      cells[(r * video_columns + c) * 2 + 1] = attribute;
    }
  ++generation;
}

// Move the rows of a window up by `lines`, blanking what is left (0 clears it).
void scroll_window_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                      uint8_t right) {
  // Clipped before the height is taken, since the copy below reads up to row `bottom` and would
  // otherwise run past the cells.
  if (bottom >= video_rows) bottom = video_rows - 1;
  if (right >= video_columns) right = video_columns - 1;
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (lines == 0 || lines >= height) {
    fill_window(top, left, bottom, right, attribute);
    return;
  }
  for (int r = top; r + lines <= bottom; ++r)
    for (int c = left; c <= right; ++c)
      for (int b = 0; b < 2; ++b)
        cells[(r * video_columns + c) * 2 + b] = cells[((r + lines) * video_columns + c) * 2 + b];
  // This also raises the generation on behalf of the rows copied above.
  fill_window(uint8_t(bottom - lines + 1), left, bottom, right, attribute);
}
} // namespace

uint64_t video_generation() { return generation; }
void video_touch() { ++generation; }

void video_write_byte(uint16_t segment, uint16_t offset, uint8_t value) {
  if (!in_video_memory(segment, offset)) return;
  cells[offset] = value;
  ++generation;
}

uint8_t video_read_byte(uint16_t segment, uint16_t offset) {
  return in_video_memory(segment, offset) ? cells[offset] : 0xFF;
}

void video_write_cell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute) {
  // Both bytes must fit, so a cell is never half written at the end of memory.
  if (!in_video_memory(segment, offset) || offset + 1 >= video_bytes) return;
  cells[offset] = character;
  cells[offset + 1] = attribute;
  ++generation;
}

void video_snapshot(uint8_t out[4000]) {
  for (int i = 0; i < video_bytes; ++i) out[i] = cells[i];
}

cursor_state video_cursor() {
  // Bit 5 of the start line hides the cursor, as does a start below the end line: 6 and 7 show it,
  // 20h and 0 do not.
  return {cursor_row, cursor_column, !(cursor_start & 0x20) && cursor_start <= cursor_end};
}

void video_reset() {
  video_mode = 3;
  cursor_row = cursor_column = 0;
  cursor_start = 6;
  cursor_end = 7;
  fill_window(0, 0, video_rows - 1, video_columns - 1, 0x07);
}

uint8_t bios_get_video_mode(uint8_t& columns) {
  columns = (video_mode == 0 || video_mode == 1) ? 40 : 80;
  return video_mode;
}

void bios_set_video_mode(uint8_t mode) {
  video_mode = mode & 0x7F;
  cursor_row = cursor_column = 0;
  // Bit 7 keeps the cells: 83h sets mode 3 and homes the cursor without clearing.
  if (!(mode & 0x80)) fill_window(0, 0, video_rows - 1, video_columns - 1, 0x07);
}

void bios_set_display_page(uint8_t) {} // one page: page 0

void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line) {
  cursor_start = start_line;
  cursor_end = end_line;
  ++generation;
}

void bios_set_cursor_position(uint8_t page, uint8_t row, uint8_t column) {
  if (page != 0) return;
  // Stored unclipped; render_frame treats a position off the screen as a hidden cursor.
  cursor_row = row;
  cursor_column = column;
  ++generation;
}

void bios_get_cursor_position(uint8_t page, uint8_t& row, uint8_t& column) {
  row = page == 0 ? cursor_row : 0;
  column = page == 0 ? cursor_column : 0;
}

void bios_scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right) {
  scroll_window_up(lines, attribute, top, left, bottom, right);
}

// The cursor's shape word as set (tests check the hidden shape 2000h).
uint16_t video_cursor_shape() {
  return uint16_t(cursor_start << 8 | cursor_end);
}
