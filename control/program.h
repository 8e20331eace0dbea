// The program driver: one transfer per run, from the status screen going up
// to the exit status.
#pragma once
#include <cstdint>

// The whole run; gives the exit status, 0 or 1.
int run_program(int argc, char** argv);

// The do-nothing handler put on the Ctrl-Break and Ctrl-C vectors while the
// line is open.
void ignore_interrupt();

// The port text of row 15, "TX: COM2 2400bps" or "RX: COM1 Unknown bps",
// from sender_flag, port_index and line_bps.  text holds at least 24 bytes.
void compose_port_text(char* text);

// The end of the run: one key typed before "HIT me" shows is dropped, so
// that it does not end the alarm; the alarm (delays calibrated beforehand)
// sounds until a key is pressed; then the dump of rx_ring into serial.dat
// when "/debug" asked.
void drop_key_typed_ahead();
void sound_alarm_until_key();
void write_debug_dump();
