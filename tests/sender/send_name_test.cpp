// The base name and its shortening to the 13 characters of file_name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/frames.h"
#include "transfer/send_name.h"

TEST(AnnouncedName, BaseNameShortenedKeepingItsExtension) {
  const struct {
    const char* path;
    const char* name;
    bool shortened;
  } cases[] = {
      {"DATA.ZIP", "DATA.ZIP", false},
      {"C:\\DL\\DATA.ZIP", "DATA.ZIP", false},
      {"/home/u/dl/data.zip", "data.zip", false},
      {"mixed\\dir/last\\file.c", "file.c", false},
      {"A:DATA.ZIP", "A:DATA.ZIP", false},
      {"thirteen_.txt", "thirteen_.txt", false}, // 13 fit
      {"fourteen__.txt", "fourteen_.txt", true},
      {"averyverylongname.txt", "averyvery.txt", true},
      {"noextensionatall", "noextensionat", true},
      {".hiddenconfigfile", ".hiddenconfig", true},       // a leading dot is no extension
      {"x.averylongextension", "x.averylongex", true},    // no room for a stem: cut plainly
      {"dir/", "", false},
  };
  for (const auto& c : cases) {
    char out[file_name_size];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(announced_name(c.path, out), c.shortened) << c.path;
    EXPECT_EQ(std::string(out), c.name) << c.path;
    for (size_t i = std::strlen(c.name); i < sizeof out; ++i) EXPECT_EQ(out[i], 0) << c.path;
  }
}
