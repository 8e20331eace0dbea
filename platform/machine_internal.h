// What the parts of the virtual PC share among themselves; not for the logic.
#pragma once
#include "platform/cpu.h"
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_clock.h"

// Something happened that a halted processor should wake up for.
void machine_event();
// Checks the main line makes at its "DOS calls" (idle, keyboard): pending
// Ctrl-C / Ctrl-Break vectors, termination signals.
void machine_poll_main();
// The terminal delivered a Ctrl-C key: the Ctrl-C vector runs at the main
// line's next poll.
void machine_raise_ctrl_c();

// Run the handler on a vector as a hardware interrupt would: with the CPU
// lock held and the handler flag set, once gate_open(index) (asked under the
// CPU lock) still lets it through, and again while it does, up to burst
// times in one hold of the lock.  Called by the device thread; false when
// nothing ran.
bool run_interrupt(uint8_t vector, bool (*gate_open)(int), int index, int burst = 1);

// On a controlled clock: let the devices deliver what is due (tests).
void settle_devices();

// An empty vector table, no time owed.
void cpu_reset();
// The tick count takes its time of day afresh (at the next read).
void bios_reset();
// The processor's own time (see processor_time.h).  On a controlled clock it
// is the clock itself, moved on at once.  Handlers neither spend nor wait.
int64_t processor_now_ns();  // monotonic ns
int64_t processor_lead_ns(); // how far the processor is ahead of the host
void processor_spend(int64_t ns);
void processor_move_to(int64_t moment_ns);
// Sleep off the lead: before anything outside the processor could tell.
void processor_catch_up();

// One step of a short spin on a lock another thread holds for a moment.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// How many times the main line has turned interrupts off: each read of the
// receive ring does, so it tells the devices how far the program has read.
uint64_t cpu_main_line_clears();
// Whether this thread runs an interrupt handler now (the device thread).
bool cpu_in_handler();

// Whether a terminal shows the screen (and so whether the screen's pace matters).
bool machine_has_terminal();

// Next tick edge after the given monotonic time, as a monotonic time.
int64_t next_tick_edge_ns(host_clock& clock);

// 8259: whether IRQ n may interrupt now, and its in-service bit.
bool pic_irq_open(int irq);
void pic_set_in_service(int irq);
uint8_t pic_port_in(uint16_t port);
void pic_port_out(uint16_t port, uint8_t value);
void pic_reset();

// UARTs (index 0..3 = COM1..COM4).
int uart_for_port(uint16_t port); // -1 when the port is no UART's
uint8_t uart_port_in(int index, uint16_t port);
void uart_port_out(int index, uint16_t port, uint8_t value);
void uart_set_divisor_and_format(int index, uint16_t divisor, uint8_t lcr); // BIOS service
void uarts_reset();
void uarts_close_all();
// What the lines put back by uarts_reset could tell of why they went down
// ("COM1: ..."), taken once.
std::vector<std::string> uarts_take_line_faults();
// The device thread's share: move input into receive registers and deliver
// interrupts.  Returns true when it did something.
bool uarts_service();
// Wait (a short while) for input on an open line or a register change.
void uarts_wait(int timeout_ms);
void uarts_wake();
// From the idle main line: a UART that holds input back for it may go on.
void uarts_main_line_idle();
// How many bytes each UART's receive buffer has given up, and the main line
// having read all of them by the mark (see cpu_wait_input).
void uarts_handed_over(uint64_t counts[4]);
void uarts_input_read(const input_mark& mark);
// How long to let streaming input gather before it is taken again (0: at once).
int64_t uarts_gather_ns();
// For the idle logic of a controlled clock.
bool uarts_busy();
int64_t uarts_next_input_ns();
// Hand the bytes written so far to the host lines: before the processor
// idles, before the program reads its ring (a frame it just wrote, b_xoff
// say, must not wait for a batch to fill), and on every round of the
// device thread.  Costs one flag test when nothing waits.
void uarts_send_batches();
// Earliest time a waiting transmitter will be ready (monotonic ns, -1 none).
int64_t uarts_transmit_wake_ns();
void uarts_force_carrier_loss();

// Speaker, timer channel 2, CRT status.
uint8_t speaker_port_in(uint16_t port);
void speaker_port_out(uint16_t port, uint8_t value);
uint8_t crt_status_in(uint16_t port);
void speaker_reset();

// Keyboard, BIOS video state.
void keyboard_reset(bool present);
bool keyboard_holds(uint16_t key); // the key is in the buffer, not yet read
void video_reset();

// The terminal, for the bell.
void terminal_bell();
