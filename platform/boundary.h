// What every instruction boundary looks at (see devices.cpp), kept where the
// accesses inline: a port access or interrupts_on() costs a few instructions
// when nothing is due.  The virtual PC's own; the logic reaches it only
// through ports.h and cpu.h.
#pragma once
#include <atomic>
#include <cstdint>

struct boundary_state {
  bool in_handler = false;         // an interrupt handler runs
  bool interrupts_enabled = true;  // the processor's interrupt flag
  bool irq_requested = false;      // some UART raises its IRQ line
  bool processor_ahead = false;    // the processor's time runs ahead of the host's
  bool batches_waiting = false;    // written bytes wait for a batch to fill
  bool tick_read = true;           // the program read the tick count since it last idled
  uint8_t irq_lines = 0;           // bit n: IRQ n raised (by a UART)
  uint8_t pic_blocked = 0xFF;      // bit n: IRQ n masked or in service
  int until_clock = 0;             // boundaries until the clock is read again
};
extern boundary_state boundary;

// Checks the main line makes at its "DOS calls" (idle, keyboard): pending
// Ctrl-C / Ctrl-Break vectors, termination signals.  Set by whatever gives
// the main line something to act on there (a signal, a Ctrl-C key).
extern std::atomic<bool> main_line_attention;
void machine_act_on_attention();
inline void machine_poll_main() {
  if (main_line_attention.load(std::memory_order_relaxed)) machine_act_on_attention();
}

// Sleep off the processor's lead (cpu.cpp): before anything outside the
// processor could tell.
void processor_sleep_off_lead();
inline void processor_catch_up() {
  if (boundary.processor_ahead && !boundary.in_handler) processor_sleep_off_lead();
}

// Hand the bytes written so far to the host lines (uart8250.cpp).
void uarts_hand_over_batches();

// Every port access, interrupts_on() and idle step is a boundary: the
// devices take what the host holds when a look is due (at most once per
// millisecond of the program's time between idles; at every boundary on a
// controlled clock), and a pending interrupt is delivered when interrupts
// are on and no handler runs.
void machine_step_due();
[[gnu::always_inline]] inline void machine_step() {
  if (boundary.in_handler) return;
  if (--boundary.until_clock <= 0 || (boundary.irq_requested && boundary.interrupts_enabled)) machine_step_due();
}
