// Video memory accesses timed to the horizontal retrace, one byte each, for
// a screen record whose snow_check is on.
#pragma once
#include <cstdint>

#include "screen/text_screen.h"

void store_in_retrace(const screen_record& record, uint16_t offset, uint8_t value);
uint8_t load_in_retrace(const screen_record& record, uint16_t offset);
