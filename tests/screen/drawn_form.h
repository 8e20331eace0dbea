// A fresh virtual PC with the status form drawn on its screen, no snow
// check: the fixture of the tests of what the form shows.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "tests/support/test_machine.h"

struct drawn_form : testing::Test {
  test_machine m;
  uint8_t save_area[form_save_bytes] = {};
  void SetUp() override {
    screen_init(screen);
    set_snow_check(0, screen);
    draw_status_form(save_area);
  }
};
