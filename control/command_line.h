// The run settings that the command line gives, and reading them from the
// option word: all options written together in the first argument, each
// found by a plain substring search, only its first occurrence counting.
#pragma once
#include <cstdint>

extern bool sender_flag;  // "/tx": this side sends
extern bool bbs_mode;     // "/bbs": break keys left alone, no end alarm
extern bool debug_dump;   // "/debug": rx_ring into serial.dat at the end
extern int16_t speed_code; // 0 detect, 40h..E0h set 300..9600 bps, -1 as found
// 19200..115200 bps, which the BIOS cannot set: the divisor latch value
// (6, 3, 2, 1) that the driver programs itself; 0 when not asked for.
extern uint16_t speed_divisor;
// "/baud=0": neither set nor detected, and no speed at all: nothing paces the
// line but the host behind it (a pty's speed is only a label).
extern bool no_speed;

// A "/baud=" value that is not a speed this program sets: the speed was
// then detected as if the option were absent.
extern bool baud_refused;
extern int32_t refused_baud;

extern const char usage_line[];
// "300, 1200, ... or 115200": the speeds "/baud=" sets.
const char* settable_speeds();
// The COM port (1..4) that the option word (null: none) chooses, as
// read_options will: for the wiring to know before the run which line is used.
int port_in_option_word(const char* word);
// Whether word, in either case, holds one of the options.
bool holds_an_option(const char* word);

// A decimal number after optional blanks and sign, up to the first
// non-digit, kept to 16 bits; 0 when there are no digits.
int16_t read_number(const char* text);
// The same, kept to 32 bits (line speeds above 32767).
int32_t read_long_number(const char* text);
// Lower-case the option word in place (A..Z only), then read "/bbs",
// "/port=", "/baud=", "/tx" and "/rx", in that order.
// The options as a fresh run finds them (tests).
void command_line_reset();
void read_options(char* word);
// "/debug" and "/off", read once the sender's file is known to exist.
void read_late_options(const char* word);
