// Restore records: what opening a host line changed (terminal settings, the
// descriptors' status flags), kept as plain data in a fixed table, so that any
// way out of the program (the watchdog's forced end while the program is
// stuck in a host call) can put every line back without the program's own
// state.
#pragma once
#include <termios.h>

struct line_record {
  int in_fd = -1, out_fd = -1;
  bool is_tty = false;
  termios settings{};
  bool drop_input = false; // what came in and was not read is dropped (a shell's line)
  int in_flags = -1, out_flags = -1;
};

// Keeps a copy of the record; returns its slot, or -1 when the table is full
// (then only the line's own restore puts it back).
int keep_line_record(const line_record& record);
// The line put itself back: its record is dropped.
void drop_line_record(int slot);
// Put back every line still recorded, after letting its last bytes leave
// (bounded).  Takes no lock and uses only async-signal-safe calls.
void restore_recorded_lines();
