// The BIOS tick clock, whole-tick waits, the calibrated 10 ms delay loop and
// speaker tones.
#pragma once
#include <cstdint>

#include "platform/bios.h" // tick_count

extern uint16_t delay_factor;

uint32_t ticks_since(uint32_t& start);
void wait_ticks(uint16_t n);
void calibrate_delay();
// The delay factor for a count of loop passes in four ticks.
uint16_t delay_factor_from_count(uint16_t count);
void delay_10ms(uint16_t n);
void play_tone(int16_t frequency, uint16_t length);
// A wait shorter than a tick, timed by channel 2 as a one-shot (mode 0),
// with the speaker off: short_wait_over() once the count has run out, at
// most 54 ms after short_wait_start.  A loop that waits for it idles.
void short_wait_start(uint16_t microseconds);
bool short_wait_over();
