// The time a byte takes on the line.  A paced line carries one byte every
// ten bit times (start bit, eight data bits, stop bit).  The cable takes a
// byte from the sending end only when the line could start it within the
// lookahead, so that the queue stays in the sender's pty as it would before a
// real UART.  While bytes stream it wakes once a batch interval to hand over
// what has arrived and takes the next bytes at the same wake-up, so that high
// speeds cost few wake-ups; the lookahead of two intervals keeps the line
// busy between them.
#pragma once
#include <cstddef>
#include <cstdint>

// Monotonic clock, nanoseconds.
int64_t now_ns();

constexpr int64_t batch_ns = 2'000'000;  // hand-overs of a busy line come every 2 ms

struct paced_line {
  int64_t byte_ns = 0;       // time of one byte on the line; 0 = unpaced
  int64_t lookahead_ns = 0;  // how far ahead bytes are taken: two hand-overs or two bytes
  int64_t free_at = 0;       // when the last byte put on the line has fully arrived
};

// How far ahead of the line the cable reads what the sending end wrote: as
// much as a serial port's driver holds for its UART (4 KiB), out of the
// sender's pty, where the sender's own flush (tcflush) cannot reach, into
// the cable's queue, which the flush clears of every byte the line has not
// begun (see relay.cpp).
constexpr size_t read_ahead_bytes = 4096;

void set_line_speed(paced_line& line, uint32_t bps);

// How many bytes may go onto the line now (at most limit), taking them as
// far ahead as ahead_ns.
size_t line_room(const paced_line& line, int64_t now, size_t limit, int64_t ahead_ns);

// Puts one byte on the line; returns the time its stop bit ends (its arrival).
int64_t put_on_line(paced_line& line, int64_t now);
