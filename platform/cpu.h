// The virtual PC's processor: the interrupt flag, the vector table, and the
// halt with which polling loops wait without burning a host core.
//
// Everything runs on one thread.  A hardware interrupt is taken at an
// instruction boundary (a port access, interrupts_on(), an idle step) while
// interrupts are on: its handler runs there, at once, with interrupts off,
// never inside another handler.  No handler runs between interrupts_off()
// and interrupts_on(); inside a handler both are no-ops (interrupts are
// disabled there already, as on the PC).
#pragma once
#include <cstdint>

#include "platform/boundary.h"

using interrupt_handler = void (*)();

// Inline, as the program takes them around every read of its ring.
[[gnu::always_inline]] inline void interrupts_off() {
  if (!boundary.in_handler) boundary.interrupts_enabled = false;
}
[[gnu::always_inline]] inline void interrupts_on() {
  if (boundary.in_handler) return;
  boundary.interrupts_enabled = true;
  // The program reads its ring here (and leaves any section that must not
  // be interrupted): a frame it has just written, b_xoff say, goes now and
  // does not wait for a batch to fill.
  if (boundary.batches_waiting) uarts_hand_over_batches();
  machine_step();
}

interrupt_handler get_vector(uint8_t number);
void set_vector(uint8_t number, interrupt_handler handler);

// Halt until something may have changed: an interrupt ran, a tick edge
// passed, a key arrived, a transmitter became ready, a modem line moved.
// Returns at once if any of these happened since the last cpu_idle() returned,
// so a loop that tests its condition and then idles never misses a wake-up.
// Never sleeps past the next tick edge, except in a loop that waits for a
// busy transmitter and has not read the tick count since it last idled
// (which the edge would tell nothing): it sleeps until the transmitter is
// ready.  Every busy-wait loop calls it.
void cpu_idle();
// The same halt, by a reader whose ring was empty when it looked: it has
// read everything the devices had given by the mark it took before it
// looked.  On a line with no speed they then give more (otherwise they go
// no further ahead of the reader than its ring can hold).
struct input_mark {
  uint64_t given[4]; // bytes each COM port's receive register was given
};
input_mark cpu_input_mark();
void cpu_wait_input(const input_mark& mark);

// The virtual processor's speed: one step of an empty counting loop costs
// this much virtual time (100 ns, a PC of the late 1980s).  The time is slept
// off in batches, so a calibrated delay loop neither overflows its 16-bit
// counters nor burns a host core.
void cpu_step();
