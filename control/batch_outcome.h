// The last line of a run of several files: how many arrived, their bytes,
// and each one that did not, with its reason.
#pragma once
#include <string>

// "sent 3 files, 12288 bytes: a.txt, b.txt, c.txt", or "received 2 of 3
// files, 8192 bytes; not received: B.TXT (File exists: use /off to replace
// it)".
std::string batch_text(bool sender);
// A receive name given for a batch, which takes the announced names: that
// it was not used; "" otherwise.
std::string given_name_note();
