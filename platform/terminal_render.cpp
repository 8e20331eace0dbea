#include "platform/terminal_render.h"

#include "platform/terminal_glyphs.h"

namespace {

// The PC's colour numbers (blue 1, red 4) in ANSI order (red 1, blue 4).
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr char hide_cursor[] = "\x1b[?25l";
constexpr char show_cursor[] = "\x1b[?25h";

void append_number(std::string& out, int value) { out += std::to_string(value); }

void move_cursor(std::string& out, int row, int column) {
  out += "\x1b[";
  append_number(out, row + 1);
  out += ';';
  append_number(out, column + 1);
  out += 'H';
}

bool cursor_inside(const cursor_state& cursor, terminal_size size) {
  return cursor.visible && cursor.row < video_rows && cursor.column < video_columns &&
         cursor.row < size.rows && cursor.column < size.columns;
}

} // namespace

bool render_without_colour = false;

std::string attribute_sgr(uint8_t attribute) {
  if (render_without_colour) {
    // Bright text bold, the light grey of the progress bar reversed, the
    // rest plain: the form still reads without a colour.
    std::string sgr = "\x1b[0";
    if (attribute & 0x08) sgr += ";1";
    if (((attribute >> 4) & 0x07) == 7) sgr += ";7";
    return sgr + "m";
  }
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x07;
  const int foreground_code = (foreground < 8 ? 30 : 90) + ansi_colour[foreground & 7];
  return "\x1b[0;" + std::to_string(foreground_code) + ";" +
         std::to_string(40 + ansi_colour[background]) + "m";
}

void render_frame(const screen_image* shown, const screen_image& next, terminal_size size,
                  std::string& out) {
  const int rows = size.rows < video_rows ? size.rows : video_rows;
  const int columns = size.columns < video_columns ? size.columns : video_columns;
  const bool cursor_was_visible = shown == nullptr || cursor_inside(shown->cursor, size);
  const bool cursor_now_visible = cursor_inside(next.cursor, size);

  bool cursor_hidden = false;
  const auto hide_once = [&] {
    if (!cursor_hidden) out += hide_cursor;
    cursor_hidden = true;
  };
  if (shown == nullptr) {
    hide_once();
    out += "\x1b[0m\x1b[2J";
  }

  // Where the terminal's cursor stands after the last glyph (-1: unknown,
  // as after a glyph in the last column, where the terminal waits to wrap),
  // and the attribute it draws in (-1: unknown at the start of a frame).
  int at_row = -1, at_column = -1, pen = -1;
  bool drew = false;
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const int offset = (row * video_columns + column) * 2;
      const uint8_t character = next.cells[offset];
      const uint8_t attribute = next.cells[offset + 1];
      if (shown != nullptr && shown->cells[offset] == character &&
          shown->cells[offset + 1] == attribute)
        continue;
      if (cursor_was_visible) hide_once();
      if (row != at_row || column != at_column) move_cursor(out, row, column);
      if (attribute != pen) {
        out += attribute_sgr(attribute);
        pen = attribute;
      }
      out += cp437_glyph(character);
      drew = true;
      at_row = row;
      at_column = column + 1 == size.columns ? -1 : column + 1;
    }
  }

  const bool cursor_moved = shown == nullptr || shown->cursor.row != next.cursor.row ||
                            shown->cursor.column != next.cursor.column;
  if (cursor_now_visible) {
    if (drew || cursor_moved || !cursor_was_visible)
      move_cursor(out, next.cursor.row, next.cursor.column);
    if (cursor_hidden || !cursor_was_visible) out += show_cursor;
  } else if (cursor_was_visible) {
    hide_once();
  }
}
