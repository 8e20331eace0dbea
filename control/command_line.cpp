// Reading the option word.
#include "control/command_line.h"

#include <cstring>

#include "serial/serial_line.h"
#include "transfer/receive_file.h"

bool sender_flag = false;
bool bbs_mode = false;
bool debug_dump = false;
int16_t speed_code = 0;

void command_line_reset() {
  sender_flag = false;
  bbs_mode = false;
  debug_dump = false;
  speed_code = 0;
}

const char usage_line[] = "KESTREL [/port=2][/baud=300][/tx][/rx][/off][/bbs] [filename]";

namespace {

struct speed_choice {
  int16_t bps;
  int16_t code; // the BIOS parameter's speed bits
};
constexpr speed_choice speeds[] = {
    {300, 0x40}, {1200, 0x80}, {2400, 0xA0}, {4800, 0xC0}, {9600, 0xE0},
};

// The text after the first occurrence of option, or null.
const char* after_option(const char* word, const char* option) {
  const char* found = std::strstr(word, option);
  return found ? found + std::strlen(option) : nullptr;
}

bool has_option(const char* word, const char* option) { return std::strstr(word, option) != nullptr; }

void read_port_option(const char* text) {
  const int16_t n = read_number(text);
  select_port(n >= 1 && n <= 4 ? uint8_t(n - 1) : 0);
}

void read_baud_option(const char* text) {
  const int16_t n = read_number(text);
  if (n == 0) {
    speed_code = -1; // neither set nor detected
    return;
  }
  for (const speed_choice& s : speeds) {
    if (s.bps == n) {
      speed_code = s.code;
      line_bps = uint16_t(n);
    }
  }
  // any other value: detected as if the option were absent
}

} // namespace

int16_t read_number(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = uint16_t(value * 10u + unsigned(*text - '0'));
  return int16_t(negative ? uint16_t(-value) : value);
}

void read_options(char* word) {
  for (char* c = word; *c; ++c) {
    if (*c >= 'A' && *c <= 'Z') *c = char(*c - 'A' + 'a');
  }
  if (has_option(word, "/bbs")) bbs_mode = true;
  if (const char* n = after_option(word, "/port=")) read_port_option(n);
  if (const char* n = after_option(word, "/baud=")) read_baud_option(n);
  if (has_option(word, "/tx")) sender_flag = true;
  if (has_option(word, "/rx")) sender_flag = false;
}

void read_late_options(const char* word) {
  if (has_option(word, "/debug")) debug_dump = true;
  if (has_option(word, "/off")) recovery_on = false;
}
