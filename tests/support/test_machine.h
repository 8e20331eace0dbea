// A virtual PC for tests: a fake clock, an in-memory line on each COM port,
// and for a terminal a keyboard that types what the test scripts (nothing is
// drawn).  Video memory and the keyboard are reached through the platform's
// own operations.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fake_clock.h"
#include "tests/support/memory_line.h"

struct status_field;

class scripted_keys;

class test_machine {
 public:
  // Boots the virtual PC; paced_lines: the UARTs pace their lines at the
  // divisor's speed, so written bytes cost time on the clock; uarts_are_8250:
  // the UARTs have no FIFOs.
  explicit test_machine(bool paced_lines = false, bool uarts_are_8250 = false);
  ~test_machine(); // shuts it down

  fake_clock clock;
  memory_line& line(int com_number = 1); // COM1..COM4
  // The speed a line reports when its port is first used (0: none, as a
  // socket's).
  uint32_t wired_bps = 9600;
  // Not empty: COM1's line cannot be opened, for this reason.
  std::string com1_refused;

  // Video memory as text: the 80 characters of a row, a field's cells, an attribute.
  std::string row_text(int row);
  std::string text_at(int row, int column, int width);
  std::string field_text(const status_field& field);
  uint8_t attribute_at(int row, int column);
  void press(uint16_t key);
  // A key typed at a moment of the clock (the machine idles until then when
  // nothing comes sooner).
  void press_at(int64_t due_ns, uint16_t key);

 private:
  memory_line* lines_[4] = {};
  scripted_keys* keys_ = nullptr;
};

// Bytes of a string, for feeding.
std::vector<uint8_t> bytes_of(const std::string& text);
