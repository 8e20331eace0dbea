#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/terminal_render.h"

namespace {

constexpr terminal_size full_terminal{25, 80};

// A screen of blanks in light grey on black with the cursor hidden.
screen_image blank_screen() {
  screen_image image{};
  for (int cell = 0; cell < video_rows * video_columns; ++cell) {
    image.cells[cell * 2] = ' ';
    image.cells[cell * 2 + 1] = 0x07;
  }
  image.cursor = {0, 0, false};
  return image;
}

void put(screen_image& image, int row, int column, uint8_t character, uint8_t attribute) {
  image.cells[(row * 80 + column) * 2] = character;
  image.cells[(row * 80 + column) * 2 + 1] = attribute;
}

std::string frame(const screen_image* shown, const screen_image& next,
                  terminal_size size = full_terminal) {
  std::string out;
  render_frame(shown, next, size, out);
  return out;
}

} // namespace

TEST(TerminalRender, AttributeColours) {
  struct colour_case {
    uint8_t attribute;
    const char* sgr;
  };
  const colour_case cases[] = {
      {0x30, "\x1b[0;30;46m"}, // black on cyan
      {0x3F, "\x1b[0;97;46m"}, // bright white on cyan
      {0x70, "\x1b[0;30;47m"}, // black on light grey
      {0x0F, "\x1b[0;97;40m"}, // bright white on black
      {0x14, "\x1b[0;31;44m"}, // red on blue: the PC's and ANSI's orders differ
      {0xE9, "\x1b[0;94;43m"}, // blink bit ignored; light blue on brown
  };
  for (const auto& c : cases) EXPECT_EQ(attribute_sgr(c.attribute), c.sgr) << int(c.attribute);
}

// NO_COLOR: the form's texts plain, its figures bold, the progress bar reversed.
TEST(TerminalRender, WithoutColourOnlyBoldAndReverse) {
  render_without_colour = true;
  const struct {
    uint8_t attribute;
    const char* sgr;
  } cases[] = {{0x30, "\x1b[0m"}, {0x3F, "\x1b[0;1m"}, {0x70, "\x1b[0;7m"}, {0x0F, "\x1b[0;1m"}};
  for (const auto& c : cases) EXPECT_EQ(attribute_sgr(c.attribute), c.sgr) << int(c.attribute);
  render_without_colour = false;
}

TEST(TerminalRender, NothingChangedSendsNothing) {
  screen_image image = blank_screen();
  put(image, 3, 4, 0xC9, 0x1F);
  EXPECT_EQ(frame(&image, image), "");
  image.cursor = {5, 6, true};
  EXPECT_EQ(frame(&image, image), "");
}

TEST(TerminalRender, DrawsOnlyChangedCells) {
  const screen_image before = blank_screen();
  screen_image after = before;
  put(after, 0, 0, 'A', 0x07);
  put(after, 0, 1, 0xC4, 0x07);  // next to it: no second cursor move
  put(after, 10, 40, 0x01, 0x30); // elsewhere, in another colour
  EXPECT_EQ(frame(&before, after),
            "\x1b[1;1H\x1b[0;37;40mA─"
            "\x1b[11;41H\x1b[0;30;46m☺");
}

TEST(TerminalRender, AttributeChangeAloneRedrawsTheCell) {
  const screen_image before = blank_screen();
  screen_image after = before;
  put(after, 24, 79, ' ', 0x70);
  EXPECT_EQ(frame(&before, after), "\x1b[25;80H\x1b[0;30;47m ");
}

TEST(TerminalRender, UnknownTerminalIsClearedAndDrawnWhole) {
  screen_image image = blank_screen();
  put(image, 0, 0, 0xC9, 0x1F);
  const std::string out = frame(nullptr, image);
  EXPECT_EQ(out.rfind("\x1b[?25l\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;97;44m╔\x1b[0;37;40m ", 0), 0u);
  // One cursor move per row, to its first column, and nothing below row 25.
  int moves = 0;
  for (size_t at = out.find(";1H"); at != std::string::npos; at = out.find(";1H", at + 1)) ++moves;
  EXPECT_EQ(moves, 25);
  EXPECT_NE(out.find("\x1b[25;1H"), std::string::npos);
  EXPECT_EQ(out.find("\x1b[26;"), std::string::npos);
  for (const char byte : out.substr(out.find("\x1b[2J") + 4)) {
    if (static_cast<uint8_t>(byte) < 0x20) {
      EXPECT_EQ(byte, '\x1b');
    }
  }
}

TEST(TerminalRender, ControlCharactersAreGlyphs) {
  const screen_image before = blank_screen();
  screen_image after = before;
  const uint8_t controls[] = {0x00, 0x07, 0x0A, 0x0D, 0x1B, 0x7F};
  for (int i = 0; i < 6; ++i) put(after, 2, i, controls[i], 0x07);
  EXPECT_EQ(frame(&before, after), "\x1b[3;1H\x1b[0;37;40m •◙♪←⌂");
}

TEST(TerminalRender, ClipsToASmallTerminal) {
  const screen_image before = blank_screen();
  screen_image after = before;
  put(after, 1, 9, 'x', 0x07);  // last column of a 10-column terminal
  put(after, 1, 10, 'y', 0x07); // outside it
  put(after, 2, 0, 'z', 0x07);  // outside a 2-row terminal
  after.cursor = {1, 20, true}; // outside: stays hidden
  EXPECT_EQ(frame(&before, after, {2, 10}), "\x1b[2;10H\x1b[0;37;40mx");
}

TEST(TerminalRender, GlyphInTheLastColumnIsFollowedByAMove) {
  // The terminal waits to wrap after its last column: the next glyph must
  // not be written blind.
  const screen_image before = blank_screen();
  screen_image after = before;
  put(after, 0, 79, 'a', 0x07);
  put(after, 1, 0, 'b', 0x07);
  EXPECT_EQ(frame(&before, after), "\x1b[1;80H\x1b[0;37;40ma\x1b[2;1Hb");
}

TEST(TerminalRender, CursorShownHiddenAndMoved) {
  screen_image hidden = blank_screen();
  screen_image shown = hidden;
  shown.cursor = {4, 7, true};
  EXPECT_EQ(frame(&hidden, shown), "\x1b[5;8H\x1b[?25h");
  EXPECT_EQ(frame(&shown, hidden), "\x1b[?25l");

  screen_image moved = shown;
  moved.cursor = {0, 79, true};
  EXPECT_EQ(frame(&shown, moved), "\x1b[1;80H");

  // Drawing with a visible cursor hides it meanwhile and puts it back.
  screen_image drawn = shown;
  put(drawn, 9, 9, '*', 0x07);
  EXPECT_EQ(frame(&shown, drawn), "\x1b[?25l\x1b[10;10H\x1b[0;37;40m*\x1b[5;8H\x1b[?25h");
}
