// Text from outside as it reaches a terminal: controls escaped, the rest of
// UTF-8 as it is.
#include <gtest/gtest.h>

#include "platform/visible_text.h"

TEST(VisibleText, EscapesEveryControlAndKeepsTheRest) {
  const struct {
    std::string_view text, shown;
  } rows[] = {
      {"REPORT.TXT", "REPORT.TXT"},
      {"Bad file name \"\x01\xc2\x9b" "2J\"", "Bad file name \"\\x01\\xc2\\x9b2J\""}, // C0, then CSI in UTF-8
      {"\x1b[2J\x07\x7f", "\\x1b[2J\\x07\\x7f"},                                   // ESC, BEL, DEL
      {"a\x9b" "1m\x85z", "a\\x9b1m\\x85z"},                                         // raw C1 bytes
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0"},                  // U+0080, U+009F; U+00A0 stays
      {"Gy\xc5\x91r \xe2\x82\xac \xf0\x9f\x90\xa6", "Gy\xc5\x91r \xe2\x82\xac \xf0\x9f\x90\xa6"}, // ő, €, 🐦
      {"\xc0\x9b", "\\xc0\\x9b"},                                                    // overlong: no character
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                                           // a surrogate
      {"cut \xe2\x82", "cut \\xe2\\x82"},                                            // a sequence cut short
      {std::string_view("nul\0here", 8), "nul\\x00here"},
  };
  for (const auto& r : rows) EXPECT_EQ(visible_text(r.text), r.shown) << r.text;
}
