// The keyboard: one keystroke at a time, without echo.  ESC is 27.
// A keyboard that is gone (end of input, no terminal) reads as a key that
// is always waiting, so nothing waits for a key forever.
#pragma once
#include <cstdint>

constexpr uint16_t key_escape = 27;

bool key_pending();
uint16_t read_key(); // waits (idling) for a key when none is pending
// An ESC among the keys typed and not yet read; nothing is taken.  A wait
// for the line ends at once for it.
bool escape_waiting();
