// Drawing video memory on an ANSI/xterm terminal, as a plain function from
// what the terminal shows to what it should show, so that it is tested
// without a terminal.
#pragma once
#include <cstdint>
#include <string>

#include "platform/host_terminal.h"
#include "platform/video.h"

// One picture of the virtual PC's screen: the cells and the hardware cursor.
struct screen_image {
  uint8_t cells[video_bytes];
  cursor_state cursor;
};

// The terminal's size in character cells.  The 80 x 25 screen is drawn from
// the top left corner and clipped to it.
struct terminal_size {
  int rows;
  int columns;
};

// The SGR sequence for a text attribute: foreground bits 0-3 (30-37, 90-97
// for the bright half), background bits 4-6 (40-47); the blink bit is ignored.
std::string attribute_sgr(uint8_t attribute);
// NO_COLOR: the attributes as bold and reverse video only.
extern bool render_without_colour;

// Appends to out the bytes that turn a terminal showing `shown` into one
// showing `next`: only the cells that differ are drawn, each as its code page
// 437 glyph.  With shown null (the terminal's contents are unknown) the
// terminal is cleared and every cell is drawn.  Nothing is appended when
// nothing changed.
void render_frame(const screen_image* shown, const screen_image& next, terminal_size size,
                  std::string& out);
