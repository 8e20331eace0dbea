// The receiving side of a run: one file, or as many as the sender's
// announcements say follow, each one whole transfer, back to back.
#pragma once
#include <cstdint>

// name: the name given on the command line, or null; a file that comes
// alone takes it, the files of a batch take their announced names.  After a
// file refused here the batch goes on; after any other failure it ends.
// 0 when every file arrived, else -1.
int16_t receive_batch(const char* name);
