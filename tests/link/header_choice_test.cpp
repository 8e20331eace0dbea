// The choice of the header byte: the rarest value among 1..254 without CAN,
// 22 first among equals, then the smallest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "tests/link/link_test_line.h"

namespace {

// Holds each value 0 to 255 once in ascending order, minus those listed; adding such runs together
// sets how often each value occurs.
bytes every_value_once_except(std::initializer_list<int> missing) {
  bytes data;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int v = 0; v < 256; ++v)
    if (std::find(missing.begin(), missing.end(), v) == missing.end()) data.push_back(uint8_t(v));
  return data;
}

struct header_case {
  const char* name;
  std::function<bytes()> contents;
  uint8_t expected;
};

} // namespace

TEST(ChooseHeaderByte, PicksTheRarestAllowedValue) {
  const header_case cases[] = {
      {"empty file", [] { return bytes{}; }, 22},
      {"every value equally often",
       [] {
         bytes data = every_value_once_except({});
         return data + data + data;
       },
       22},
      {"only 22", [] { return bytes(1000, 22); }, 1},
      {"1 missing, 22 present", [] { return every_value_once_except({1}); }, 1},
      {"1 present, 2 missing", [] { return every_value_once_except({2}) + bytes{1}; }, 2},
      {"0, 24 and 255 missing", [] { return every_value_once_except({0, 24, 255}); }, 22},
      {"24 missing, 7 rarest",
       [] {
         // Counts come to 0 for 24, 1 for 7, 5 for 22 and 3 for the rest: 24 is barred although
         // rarest, so 7 wins.
         bytes data = every_value_once_except({24});
         bytes twice = every_value_once_except({7, 24});
         return data + twice + twice + bytes{22, 22};
       },
       7},
  };
  link_test_line t;
  for (const header_case& c : cases) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    bytes data = c.contents();
    // An empty vector's data() may be null, so the empty case skips the write.
    if (!data.empty()) std::fwrite(data.data(), 1, data.size(), file);
    // Anywhere in the file: the count starts from its beginning.
    std::fseek(file, long(data.size() / 2), SEEK_SET);
    // With "1 present, 2 missing", counting from the middle would find no 22 and give 22, not 2.
    EXPECT_EQ(choose_header_byte(file), c.expected) << c.name;
    EXPECT_EQ(std::getc(file), EOF) << c.name << ": left at the end";
    std::fclose(file);
  }
  EXPECT_EQ(trimmed(t.m.field_text(field_message)), "On line ...");
}
