// The name under which the sender announces a file in b_init.
#pragma once

// Writes into out (file_name_size bytes, zero-filled behind the name) the
// part of path after its last "/" or "\" (the whole path when it has
// neither).  A base name longer than the 13 characters that file_name holds
// is shortened, keeping its extension where one fits; the result is true
// then.  The file on disk is not touched.
bool announced_name(const char* path, char* out);
