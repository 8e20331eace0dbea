// The sending side of a transfer.
#pragma once
#include <cstdint>

// 0 when the end phase is over, -1 on failure.
int16_t send_file(const char* name);
