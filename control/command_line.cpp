// Reading the option word.
#include "control/command_line.h"

#include <cstring>
#include <string>

#include "serial/serial_line.h"
#include "transfer/receive_file.h"

bool sender_flag = false;
bool bbs_mode = false;
bool debug_dump = false;
int16_t speed_code = 0;
uint16_t speed_divisor = 0;
bool no_speed = false;
bool baud_refused = false;
int32_t refused_baud = 0;

void command_line_reset() {
  sender_flag = false;
  bbs_mode = false;
  debug_dump = false;
  speed_code = 0;
  speed_divisor = 0;
  no_speed = false;
  baud_refused = false;
  refused_baud = 0;
}

const char usage_line[] = "KESTREL [/port=2][/baud=300][/tx][/rx][/off][/bbs] [filename...]";

namespace {

struct speed_choice {
  int32_t bps;
  int16_t code;     // the BIOS parameter's speed bits
  uint16_t divisor; // above 9600 bps: set through the divisor latch
};
constexpr speed_choice speeds[] = {
    {300, 0x40, 0},   {1200, 0x80, 0},  {2400, 0xA0, 0},  {4800, 0xC0, 0},
    {9600, 0xE0, 0},  {19200, 0, 6},    {38400, 0, 3},    {57600, 0, 2},
    {115200, 0, 1},
};

// The text after the first occurrence of option, or null.
const char* after_option(const char* word, const char* option) {
  const char* found = std::strstr(word, option);
  return found ? found + std::strlen(option) : nullptr;
}

bool has_option(const char* word, const char* option) { return std::strstr(word, option) != nullptr; }

// COM1..COM4 as 1..4; a number out of range is COM1.
int port_number(const char* text) {
  const int16_t n = read_number(text);
  return n >= 1 && n <= 4 ? n : 1;
}

void read_port_option(const char* text) { select_port(uint8_t(port_number(text) - 1)); }

std::string lower_case(const char* word) {
  std::string lower(word);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return lower;
}

void read_baud_option(const char* text) {
  const int32_t n = read_long_number(text);
  for (const speed_choice& s : speeds) {
    if (s.bps == n) {
      speed_code = s.code ? s.code : int16_t(-1); // a divisor: the BIOS is left out
      speed_divisor = s.divisor;
      line_bps = uint32_t(n);
      return;
    }
  }
  // 0, and no digits: neither set nor detected, and paced by nothing but
  // the host.  Any other value is not taken: the speed is detected as if
  // the option were absent, and the run's last line says so.
  if (n == 0) {
    speed_code = -1;
    no_speed = true;
    return;
  }
  baud_refused = true;
  refused_baud = n;
}

constexpr const char* option_names[] = {"/bbs", "/port=", "/baud=", "/tx", "/rx", "/debug", "/off"};

} // namespace

const char* settable_speeds() {
  static const std::string text = [] {
    std::string list;
    const size_t count = sizeof speeds / sizeof speeds[0];
    for (size_t i = 0; i < count; ++i)
      list += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::to_string(speeds[i].bps);
    return list;
  }();
  return text.c_str();
}

bool holds_an_option(const char* word) {
  const std::string lower = lower_case(word);
  for (const char* option : option_names)
    if (has_option(lower.c_str(), option)) return true;
  return false;
}

int port_in_option_word(const char* word) {
  if (!word) return 1;
  const std::string lower = lower_case(word);
  const char* n = after_option(lower.c_str(), "/port=");
  return n ? port_number(n) : 1;
}

int32_t read_long_number(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + unsigned(*text - '0');
  return int32_t(negative ? uint32_t(0u - value) : value);
}

int16_t read_number(const char* text) { return int16_t(uint16_t(uint32_t(read_long_number(text)))); }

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
