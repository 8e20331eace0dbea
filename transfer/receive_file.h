// The receiving side of a transfer, with recovery of interrupted files.
#pragma once
#include <cstdint>

// On at start; cleared by "/off": protect an existing file, resume a ".BAD".
extern bool recovery_on;
// The receiver's settings as a fresh run finds them (tests).
void receiver_reset();

// name: the name given on the command line, or null.  -1 on failure, else
// the final file offset / 1000.
int16_t receive_file(const char* name);
