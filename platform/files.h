// File services beyond what the C standard library's streams give.
#pragma once
#include <cstdint>
#include <cstdio>

// An existence test only (a directory passes too).
bool file_exists(const char* name);

// Flush the stream's buffer and make its data durable on disk.  False on any
// failure (a full disk shows here at the latest).
bool sync_file(FILE* file);

// Set the open file's last-write time (seconds since 1 January 1970); its
// last-access time becomes now.  False when it cannot be set.
bool set_modification_time(int fd, uint32_t seconds);
