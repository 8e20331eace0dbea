// The one-line progress display's text: bytes, percent, and once a speed is
// measured, the speed and the time left; never wider than the terminal.
#include <gtest/gtest.h>

#include "platform/progress_line.h"

TEST(ProgressLine, FiguresAsOneLine) {
  const struct {
    progress_line_figures figures;
    int width;
    const char* text;
  } rows[] = {
      {{0, 0, 0, false}, 80, ""}, // nothing reported yet
      {{51200, 204800, 0, true}, 80, "51200/204800 bytes  25%"},
      {{51200, 204800, 9600, true}, 80, "51200/204800 bytes  25%  9600 bps  02:40 left"},
      {{204800, 204800, 115200, true}, 80, "204800/204800 bytes 100%  115200 bps  00:00 left"},
      {{0, 0, 0, true}, 80, "0/0 bytes 100%"}, // an empty file is whole
      // A narrow terminal loses the speed first, then "bytes", then the time left.
      {{51200, 204800, 9600, true}, 39, "51200/204800 bytes  25%  02:40 left"},
      {{51200, 204800, 9600, true}, 29, "51200/204800  25%  02:40 left"},
      {{51200, 204800, 9600, true}, 20, "51200/204800  25%"},
      {{51200, 204800, 9600, true}, 10, "51200/2048"},
  };
  for (const auto& r : rows) EXPECT_EQ(progress_line_text(r.figures, r.width), r.text) << r.text;
}

TEST(ProgressLine, TheLatestReportIsShown) {
  progress_line_report(1000, 2000, 2400);
  const progress_line_figures f = progress_line_latest();
  EXPECT_TRUE(f.any);
  EXPECT_EQ(f.done, 1000u);
  EXPECT_EQ(f.total, 2000u);
  EXPECT_EQ(f.bps, 2400u);
}
