// File services beyond what the C standard library's streams give.
#pragma once
#include <cstdio>

// An existence test only (a directory passes too).
bool file_exists(const char* name);

// Flush the stream's buffer and make its data durable on disk.  False on any
// failure (a full disk shows here at the latest).
bool sync_file(FILE* file);
