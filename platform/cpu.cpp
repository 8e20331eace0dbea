// The virtual processor: interrupt flag (the CPU lock), vector table, halt.
#include "platform/cpu.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/port_trace.h"

namespace {

std::mutex the_cpu_lock;
thread_local bool handler_running = false;
thread_local bool interrupts_disabled = false;

std::mutex idle_mutex;
std::condition_variable idle_wakeup;
uint64_t event_sequence = 0;
uint64_t seen_sequence = 0;

// The vector table.  The BIOS and DOS defaults for the vectors the program
// touches are set by machine_boot (see keyboard and machine).
// Set by the main line, read by the device thread.
std::atomic<interrupt_handler> vectors[256] = {};

// Virtual time owed by cpu_step, slept off in batches.
int64_t step_target_ns = 0;

} // namespace

std::mutex& cpu_lock() { return the_cpu_lock; }

void cpu_reset() {
  for (auto& vector : vectors) vector = nullptr;
  step_target_ns = 0;
}

void interrupts_off() {
  if (handler_running || interrupts_disabled) return;
  the_cpu_lock.lock();
  interrupts_disabled = true;
}

void interrupts_on() {
  if (handler_running || !interrupts_disabled) return;
  interrupts_disabled = false;
  the_cpu_lock.unlock();
}

// On a controlled clock (tests) no time passes between two accesses of the
// main line, so input that is due must be in the ring before the next one:
// wait for the device thread to deliver it.  This makes a scripted peer's
// answer arrive at the same point of the program on every run.
void settle_devices() {
  if (handler_running || interrupts_disabled || !machine_clock().controlled()) return;
  for (int i = 0; i < 2000 && uarts_busy(); ++i)
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

interrupt_handler get_vector(uint8_t number) { return vectors[number]; }

void set_vector(uint8_t number, interrupt_handler handler) {
  vectors[number] = handler;
  port_trace_vector(number, handler);
  uarts_wake();
}

bool run_interrupt(uint8_t vector, bool (*gate_open)(int), int index) {
  std::lock_guard<std::mutex> hold(the_cpu_lock);
  if (!gate_open(index)) return false;
  interrupt_handler handler = vectors[vector];
  if (handler) {
    handler_running = true;
    handler();
    handler_running = false;
  }
  return true;
}

void machine_event() {
  {
    std::lock_guard<std::mutex> hold(idle_mutex);
    ++event_sequence;
  }
  idle_wakeup.notify_all();
}

void cpu_idle() {
  machine_poll_main();
  uarts_send_batches();
  host_clock& clock = machine_clock();
  uint64_t sequence;
  {
    std::lock_guard<std::mutex> hold(idle_mutex);
    if (event_sequence != seen_sequence) {
      seen_sequence = event_sequence;
      return;
    }
    sequence = event_sequence;
  }
  // The devices are asked without the idle lock held: they signal events
  // while holding their own locks.
  int64_t now = clock.now_ns();
  int64_t wake = next_tick_edge_ns(clock);
  int64_t transmit = uarts_transmit_wake_ns();
  if (transmit >= 0 && transmit < wake) wake = transmit;
  bool busy = clock.controlled() && uarts_busy();
  int64_t input = clock.controlled() ? uarts_next_input_ns() : -1;

  std::unique_lock<std::mutex> hold(idle_mutex);
  auto something_happened = [sequence] { return event_sequence != sequence; };
  if (clock.controlled()) {
    // Let the devices deliver what is due before time moves on.
    if (busy) idle_wakeup.wait_for(hold, std::chrono::milliseconds(2), something_happened);
    else if (!something_happened()) {
      if (input >= 0 && input < wake) wake = input;
      if (wake > now) clock.advance(wake - now);
    }
  } else if (wake > now) {
    idle_wakeup.wait_for(hold, std::chrono::nanoseconds(wake - now), something_happened);
  }
  seen_sequence = event_sequence;
}

void cpu_step() {
  // The account is settled every 10000 steps (1 ms of virtual time):
  // the host runs the steps far faster and sleeps the difference off.
  constexpr int steps_per_batch = 10000;
  constexpr int64_t batch_ns = steps_per_batch * 100;
  static int steps = 0;
  if (++steps < steps_per_batch) return;
  steps = 0;
  host_clock& clock = machine_clock();
  if (clock.controlled()) {
    clock.advance(batch_ns);
    return;
  }
  int64_t now = clock.now_ns();
  if (step_target_ns < now - 1000000) step_target_ns = now;
  step_target_ns += batch_ns;
  if (step_target_ns - now > 1000000)
    std::this_thread::sleep_for(std::chrono::nanoseconds(step_target_ns - now));
}
