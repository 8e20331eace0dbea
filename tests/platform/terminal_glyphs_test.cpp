/*
 * Checks the mapping from code page 437 bytes to UTF-8 glyphs: chosen entries by their exact text,
 * then all 256 codes for bytes a terminal would obey instead of draw, then the code points for
 * duplicates.
 */
#include <gtest/gtest.h>

#include "platform/terminal_glyphs.h"

TEST(TerminalGlyphs, ShowsCodePage437) {
  struct glyph_case {
    uint8_t character;
    const char* utf8;
  };
  const glyph_case cases[] = {
      {0xC9, "╔"}, {0xC4, "─"}, {0xB3, "│"}, {0x01, "☺"}, {0x41, "A"},
      {0x00, " "}, {0x1F, "▼"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0xDB, "█"},
      {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437_glyph(c.character), c.utf8) << int(c.character);
}

TEST(TerminalGlyphs, NeverSendsAControlByte) {
  for (int c = 0; c < 256; ++c) {
    const std::string_view glyph = cp437_glyph(static_cast<uint8_t>(c));
    ASSERT_FALSE(glyph.empty()) << c;
    for (const char byte : glyph) {
      const auto b = static_cast<uint8_t>(byte);
      // A UTF-8 continuation byte may lie in 80h-9Fh, so it passes when the glyph is longer than
      // one byte: Ç is C3h 87h, and 87h is accepted only because the size is 2.
      EXPECT_TRUE(b >= 0x20 && b != 0x7F && (b < 0x80 || b >= 0xA0 || glyph.size() > 1)) << c;
    }
    // The C1 controls 80h-9Fh are never a whole glyph either.
    EXPECT_FALSE(cp437_code_point(static_cast<uint8_t>(c)) >= 0x80 &&
                 cp437_code_point(static_cast<uint8_t>(c)) < 0xA0)
        << c;
  }
}

TEST(TerminalGlyphs, EveryCodeHasItsOwnGlyph) {
  // 20h (space) and 00h share the blank; every other glyph is distinct.
  for (int a = 1; a < 256; ++a)
    for (int b = a + 1; b < 256; ++b)
      EXPECT_NE(cp437_code_point(static_cast<uint8_t>(a)), cp437_code_point(static_cast<uint8_t>(b)))
          << a << " " << b;
}
