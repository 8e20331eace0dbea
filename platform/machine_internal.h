// What the parts of the virtual PC share among themselves; not for the logic.
#pragma once
#include "platform/cpu.h"
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/boundary.h"
#include "platform/host_clock.h"
#include "platform/ports.h"

// --- the processor (cpu.cpp)
// An empty vector table, interrupts on, no time owed.
void cpu_reset();
inline bool cpu_interrupts_enabled() { return boundary.interrupts_enabled && !boundary.in_handler; }
// Whether an interrupt handler runs now.
inline bool cpu_in_handler() { return boundary.in_handler; }
// Enter the handler on a vector as a hardware interrupt does: interrupts
// off meanwhile, the handler flag set.
void cpu_run_handler(uint8_t vector);
// The processor's own time (see processor_time.h).  On a controlled clock it
// is the clock itself, moved on at once.  Handlers neither spend nor wait.
int64_t processor_now_ns();  // monotonic ns
int64_t processor_lead_ns(); // how far the processor is ahead of the host
void processor_spend(int64_t ns);
void processor_move_to(int64_t moment_ns);

// --- instruction boundaries (devices.cpp; machine_step in boundary.h)
// Look at the host now, waiting at most until wake_ns (monotonic ns of the
// machine's clock; 0: not at all) for input, a key or a signal.
void machine_look(int64_t wake_ns);
// Deliver a pending interrupt now, where one may be taken.
void machine_deliver();
// Something happened that a waiting program should see (an interrupt ran, a
// key came, a carrier moved): the next idle step returns at once.
void machine_event();
bool machine_take_event();
void devices_reset();

// --- idle (idle.cpp)
// The halt of cpu_idle(): hand over what waits to be sent, look at the
// host, and wait (one poll) until input, the tick edge, a transmitter's
// readiness or the screen's next refresh.
void machine_idle();
// Sleep until a moment of the real clock, the screen and keyboard kept.
void machine_sleep_until(int64_t moment_ns);

// --- machine.cpp
// machine_poll_main (boundary.h): the checks of the main line's "DOS calls".
// The terminal delivered a Ctrl-C key: the Ctrl-C vector runs at the main
// line's next poll.
void machine_raise_ctrl_c();
// The self-pipe the signal handler writes (-1 before boot), and taking what
// it holds.
int machine_signal_fd();
void machine_drain_signals();
// A port's line could not be opened: the run fails, and this is its reason.
void machine_note_wiring_failure(const std::string& message);
// Whether a terminal shows the screen (and so whether the screen's pace matters).
bool machine_has_terminal();
class host_terminal;
host_terminal* machine_terminal();

// The tick count takes its time of day afresh (at the next read).
void bios_reset();
// Time may have passed for the program (an idle wait, a move of the
// processor's time): the next tick_count() reads the clock.
void bios_time_moved();
// Next tick edge after the given monotonic time, as a monotonic time.
int64_t next_tick_edge_ns(host_clock& clock);

// 8259: whether IRQ n may interrupt now, and its in-service bit.
inline bool pic_irq_open(int irq) { return !(boundary.pic_blocked & (1u << irq)); }
void pic_set_in_service(int irq);
void pic_reset(); // and its ports attached

// The port table (ports.cpp, ports.h): what answers an I/O address.  The
// devices put their registers in at boot; ports no device answers read FFh.
void ports_attach(uint16_t port, port_reader in, port_writer out);
void ports_reset();

// UARTs (index 0..3 = COM1..COM4).
// 16550s, or 8250s (no FIFO control) when not with_fifos.
void uarts_attach(bool with_fifos);
void uart_set_divisor_and_format(int index, uint16_t divisor, uint8_t lcr); // BIOS service
// Bytes the program has read from the receive registers, all ports together.
uint64_t uarts_bytes_taken();
// Take what the host lines hold (readable[i]: COM(i+1)'s descriptor polled
// readable, or it has none) and move it up to the receive registers.
void uarts_look(const bool readable[4]);
// Each port's descriptor to wait on (-1: none); the count of wired lines.
int uarts_wait_fds(int fds[4]);
// Input that is there to be taken without waiting.
bool uarts_input_waiting();
// When input that gathers on a line is to be taken (-1: none gathers).
int64_t uarts_gathered_at_ns();
// For the idle of a controlled clock: when scripted input is due next.
int64_t uarts_next_input_ns();
// Hand the bytes written so far to the host lines.
void uarts_hand_over_batches();
inline void uarts_hand_over() {
  if (boundary.batches_waiting) uarts_hand_over_batches();
}
// Earliest time a waiting transmitter will be ready (monotonic ns, -1 none);
// asked once per wait.
int64_t uarts_take_ready_at_ns();
// Bytes each port has given to its receive register, and the program having
// read all of them by those counts (see cpu_wait_input).
void uarts_given(uint64_t counts[4]);
void uarts_read_up_to(const uint64_t counts[4]);
void uarts_force_carrier_loss();
void uarts_reset();
void uarts_close_all();
// What the lines put back by uarts_reset could tell of why they went down
// ("COM1: ..."), taken once.
std::vector<std::string> uarts_take_line_faults();

// Speaker, timer channel 2, CRT status.
void speaker_reset(); // and their ports attached
// When timer channel 2's one-shot runs out, -1 when none runs.
int64_t timer_next_event_ns();

// Keyboard, BIOS video state.
void keyboard_reset(bool present);
bool keyboard_holds(uint16_t key); // the key is in the buffer, not yet read
void video_reset();

// The terminal, for the bell.
void terminal_bell();
