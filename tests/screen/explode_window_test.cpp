// The exploding window: frames drawn from the middle outwards, each one's
// inside cleared, the screen beneath saved, the retrace flag put back.
//
// The animation is observed through the clock: every status read that a
// retrace wait makes moves the virtual PC's clock on, and this clock looks at
// video memory each time, so every byte stored between two reads is seen.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/host_terminal.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "screen/text_screen.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_line.h"

namespace {

struct cell_change {
  int row, column;
  uint8_t value;
};

class watching_clock : public fake_clock {
 public:
  void advance(int64_t ns) override {
    fake_clock::advance(ns);
    look();
  }
  void start() {
    std::lock_guard<std::mutex> hold(mutex_);
    video_snapshot(last_);
    watching_ = true;
  }
  // Character bytes stored since start, in order.
  std::vector<cell_change> take() {
    look();
    std::lock_guard<std::mutex> hold(mutex_);
    watching_ = false;
    return std::move(changes_);
  }

 private:
  void look() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!watching_) return;
    uint8_t now[video_bytes];
    video_snapshot(now);
    for (int i = 0; i < video_bytes; i += 2)
      if (now[i] != last_[i]) changes_.push_back({i / 160, i / 2 % 80, now[i]});
    std::memcpy(last_, now, sizeof now);
  }
  std::mutex mutex_;
  bool watching_ = false;
  uint8_t last_[video_bytes] = {};
  std::vector<cell_change> changes_;
};

struct watched_machine {
  watching_clock clock;
  watched_machine() {
    machine_config config;
    config.clock = &clock;
    config.wire = [](int, std::string&) { return std::unique_ptr<host_line>(new memory_line); };
    machine_boot(std::move(config));
  }
  ~watched_machine() { machine_shutdown(); }
};

uint8_t char_at(int row, int column) {
  return video_read_byte(0xB800, uint16_t((row * 80 + column) * 2));
}
uint8_t attribute_at(int row, int column) {
  return video_read_byte(0xB800, uint16_t((row * 80 + column) * 2 + 1));
}

std::vector<std::pair<int, int>> positions_of(const std::vector<cell_change>& changes,
                                              uint8_t value) {
  std::vector<std::pair<int, int>> at;
  for (const cell_change& c : changes)
    if (c.value == value) at.emplace_back(c.row, c.column);
  return at;
}

} // namespace

TEST(explode_window, opens_the_form_from_a_flat_frame_on_row_8_outwards) {
  watched_machine m;
  for (uint16_t cell = 0; cell < video_columns * video_rows; ++cell)
    video_write_cell(0xB800, uint16_t(cell * 2), uint8_t('a' + cell % 26), 0x1E);
  uint8_t beneath[video_bytes];
  video_snapshot(beneath);

  screen_record record{0, 0xB800, 0x3DA, 0x30, 0};
  uint8_t save[2720 + 1];
  save[2720] = 0xEE;
  m.clock.start();
  explode_window(0, 79, 0, 16, save, 2, record);
  std::vector<cell_change> changes = m.clock.take();

  // Frames in order: each top left corner, then each top right one.
  std::vector<std::pair<int, int>> left_corners, right_corners;
  for (int k = 8; k >= 0; --k) {
    left_corners.emplace_back(k, k);
    right_corners.emplace_back(k, 79 - k);
  }
  EXPECT_EQ(positions_of(changes, 0xC9), left_corners);
  EXPECT_EQ(positions_of(changes, 0xBB), right_corners);
  // The flat frame's top edge is overwritten by its bottom edge at once.
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.front().row, 8);
  EXPECT_EQ(changes.front().column, 8);
  EXPECT_EQ(positions_of(changes, 0xC8).front(), std::make_pair(8, 8));

  // The full frame stands, its inside cleared in the record's attribute,
  // and nothing outside the rectangle was touched.
  EXPECT_EQ(char_at(0, 0), 0xC9);
  EXPECT_EQ(char_at(16, 79), 0xBC);
  EXPECT_EQ(char_at(8, 0), 0xBA);
  for (int row = 1; row <= 15; ++row)
    for (int column = 1; column <= 78; ++column) {
      ASSERT_EQ(char_at(row, column), ' ') << row << "," << column;
      ASSERT_EQ(attribute_at(row, column), 0x30) << row << "," << column;
    }
  for (int row = 17; row < 25; ++row)
    for (int column = 0; column < 80; ++column)
      ASSERT_EQ(char_at(row, column), beneath[(row * 80 + column) * 2]);

  EXPECT_EQ(0, std::memcmp(save, beneath, 2720)) << "the save area holds rows 0..16";
  EXPECT_EQ(save[2720], 0xEE);
  EXPECT_EQ(record.snow_check, 0) << "the retrace flag is put back";
}

TEST(explode_window, keeps_snow_check_on_when_it_was_on) {
  watched_machine m;
  screen_record record{0, 0xB800, 0x3DA, 0x07, 1};
  uint8_t save[11 * 5 * 2];
  explode_window(10, 20, 3, 7, save, 1, record);
  EXPECT_EQ(record.snow_check, 1);
  EXPECT_EQ(char_at(3, 10), 0xDA);
  EXPECT_EQ(char_at(7, 20), 0xD9);
}
