// Several files in one run: each one whole transfer, back to back.  Each
// b_init says how many files follow it; a receiver that takes one file per
// run ends after it, and the sender waits for the 'S' of the next run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Why a file cannot be sent ("\"photos\" is a directory"); "" when it can.
std::string why_not_sendable(const std::string& name);
// The files in order.  One that cannot be sent is refused by name before
// any transfer, one the receiver refuses is skipped, and the batch goes on;
// any other failure ends it.  0 when every file arrived, else -1.
int16_t send_batch(const std::vector<std::string>& names);
