// The virtual processor: interrupt flag, vector table, halt, and its own time.
#include "platform/cpu.h"

#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/port_trace.h"
#include "platform/processor_time.h"

boundary_state boundary;

namespace {

// The vector table.  The BIOS and DOS defaults for the vectors the program
// touches are set by machine_boot (see keyboard and machine).
interrupt_handler vectors[256] = {};

// The processor's own time on a real clock.
processor_time processor;
constexpr int64_t step_ns = 100;

// While someone watches the screen (a terminal), a lead of a frame is slept
// off as it builds up, so an animation is seen at its pace; never with
// interrupts off, which would hold up the devices.
void keep_pace() {
  if (!boundary.interrupts_enabled || !machine_has_terminal()) return;
  if (processor.lead(machine_clock().now_ns()) > watched_lead_ns) processor_catch_up();
}

} // namespace

void cpu_reset() {
  for (auto& vector : vectors) vector = nullptr;
  boundary.interrupts_enabled = true;
  boundary.in_handler = false;
  processor = processor_time{};
  boundary.processor_ahead = false;
}

void cpu_run_handler(uint8_t vector) {
  interrupt_handler handler = vectors[vector];
  if (!handler) return;
  boundary.in_handler = true;
  handler();
  boundary.in_handler = false;
}

interrupt_handler get_vector(uint8_t number) { return vectors[number]; }

void set_vector(uint8_t number, interrupt_handler handler) {
  vectors[number] = handler;
  port_trace_vector(number, handler);
}

void cpu_idle() {
  processor_catch_up();
  machine_poll_main();
  machine_idle();
}

input_mark cpu_input_mark() {
  input_mark mark{};
  uarts_given(mark.given);
  return mark;
}

void cpu_wait_input(const input_mark& mark) {
  uarts_read_up_to(mark.given);
  cpu_idle();
}

int64_t processor_now_ns() {
  host_clock& clock = machine_clock();
  return clock.controlled() ? clock.now_ns() : processor.now(clock.now_ns());
}

int64_t processor_lead_ns() {
  if (!boundary.processor_ahead || boundary.in_handler) return 0;
  return processor.lead(machine_clock().now_ns());
}

void processor_move_to(int64_t moment_ns) {
  bios_time_moved();
  host_clock& clock = machine_clock();
  int64_t now = clock.now_ns();
  if (clock.controlled()) {
    if (moment_ns > now) clock.advance(moment_ns - now);
    return;
  }
  processor.move_to(now, moment_ns);
  boundary.processor_ahead = true;
  keep_pace();
}

void processor_spend(int64_t ns) { processor_move_to(processor_now_ns() + ns); }

void processor_sleep_off_lead() {
  boundary.processor_ahead = false;
  bios_time_moved();
  // The terminal is drawn and read meanwhile, as when the processor idles.
  if (processor.lead(machine_clock().now_ns()) > 0) machine_sleep_until(processor.at_ns);
}

void cpu_step() {
  // Steps are counted in batches of 10 us of processor time: fine enough
  // for a loop timed against the tick count, and cheap for the host.
  constexpr int steps_per_batch = 100;
  static int steps = 0;
  if (++steps < steps_per_batch) return;
  steps = 0;
  processor_spend(steps_per_batch * step_ns);
}
