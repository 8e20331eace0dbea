// Frames of box-drawing characters and the exploding window.
#include "screen/text_screen.h"

namespace {

struct frame_set {
  uint8_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right;
};
constexpr frame_set single_line{0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9};
constexpr frame_set double_line{0xC9, 0xCD, 0xBB, 0xBA, 0xC8, 0xBC};

void draw_edge(uint16_t row, uint16_t left, uint16_t right, uint8_t first, uint8_t middle,
               uint8_t last, screen_record& record) {
  move_to(row, left, record);
  write_char(first, record);
  for (uint32_t column = left + 1u; column < right; ++column) write_char(middle, record);
  move_to(row, right, record);
  write_char(last, record);
}

void clear_inside(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
                  const screen_record& record) {
  scroll_up(0, uint16_t(left + 1), uint16_t(right - 1), uint16_t(top + 1), uint16_t(bottom - 1),
            uint8_t(record.attribute));
}

} // namespace

void draw_frame(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom, int16_t style,
                screen_record& record) {
  const frame_set& set = style == 1 ? single_line : double_line;
  draw_edge(top, left, right, set.top_left, set.horizontal, set.top_right, record);
  for (uint32_t row = top + 1u; row < bottom; ++row) {
    move_to(uint16_t(row), left, record);
    write_char(set.vertical, record);
    move_to(uint16_t(row), right, record);
    write_char(set.vertical, record);
  }
  // A flat frame (top == bottom) ends up showing the bottom edge.
  draw_edge(bottom, left, right, set.bottom_left, set.horizontal, set.bottom_right, record);
}

void explode_window(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom, uint8_t* save,
                    int16_t style, screen_record& record) {
  save_block(left, right, top, bottom, save, record);
  // The retrace waits pace the animation, so they are on while it runs.
  uint16_t remembered_snow_check = record.snow_check;
  record.snow_check = 1;

  // Start from the innermost rectangle: a flat or thin frame in the middle.
  uint16_t l = left, r = right, t = top, b = bottom;
  while (uint16_t(r - 1) > l && uint16_t(b - 1) > t) {
    ++l;
    --r;
    ++t;
    --b;
  }
  draw_frame(l, r, t, b, style, record);

  // Grow it one cell on every side until it meets the given rectangle.
  for (--l, ++r, --t, ++b; l > left && r < right && t > top && b < bottom; --l, ++r, --t, ++b) {
    draw_frame(l, r, t, b, style, record);
    clear_inside(l, r, t, b, record);
  }
  draw_frame(left, right, top, bottom, style, record);
  clear_inside(left, right, top, bottom, record);

  record.snow_check = remembered_snow_check;
}
