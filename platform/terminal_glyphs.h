// Code page 437 as the terminal shows it: every one of the 256 character
// codes has a visible glyph, the control codes 00h-1Fh and 7Fh included, as
// on the PC's screen.  A cell is never sent to the terminal as a raw control
// byte.
#pragma once
#include <cstdint>
#include <string_view>

// The Unicode code point of the glyph of a code page 437 character
// (00h and FFh show as blanks: a space and a no-break space).
char32_t cp437_code_point(uint8_t character);

// The same glyph encoded in UTF-8 (one to three bytes).
std::string_view cp437_glyph(uint8_t character);
