// The termios speed constant for a line speed in bits per second.
#pragma once
#include <cstdint>
#include <termios.h>

// False when the host has no constant for bps (only standard speeds are labels).
bool speed_constant(uint32_t bps, speed_t& speed);
