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
#include "platform/processor_time.h"

namespace {

std::mutex the_cpu_lock;
constexpr int cpu_lock_spins = 2000; // a few tens of microseconds

thread_local bool handler_running = false;
thread_local bool interrupts_disabled = false;
std::atomic<uint64_t> main_line_clears{0};

// An interrupt being delivered on the device thread: its handler may have
// taken the byte from the UART and not yet put it in the program's ring.
std::atomic<bool> delivering{false};
// A delivery done and not yet told to the main line by machine_event: until
// then an idle step that finds the devices quiet must not move time on.
std::atomic<bool> unannounced{false};

std::mutex idle_mutex;
std::condition_variable idle_wakeup;
uint64_t event_sequence = 0;
uint64_t seen_sequence = 0;

// The vector table.  The BIOS and DOS defaults for the vectors the program
// touches are set by machine_boot (see keyboard and machine).
// Set by the main line, read by the device thread.
std::atomic<interrupt_handler> vectors[256] = {};

// The processor's own time on a real clock; the main line's alone (handlers
// never spend or catch up).
processor_time processor;
bool processor_ahead = false;
constexpr int64_t step_ns = 100;

void sleep_ns(int64_t ns) { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }

// While someone watches the screen (a terminal; a test's clock), a lead of a
// frame is slept off as it builds up, so an animation is seen at its pace;
// never with interrupts off, which would hold up the devices.
void keep_pace() {
  if (interrupts_disabled || !machine_has_terminal()) return;
  if (processor.lead(machine_clock().now_ns()) > watched_lead_ns) processor_catch_up();
}

// Input on its way to the program (tests).  The UARTs are asked first: a
// byte leaves the receive buffer only inside a handler, so one that has left
// it and is not yet in the ring is seen by the second question, and one in
// the ring that the main line has not been told of by the third.
bool devices_busy() { return uarts_busy() || delivering.load() || unannounced.load(); }

} // namespace

void cpu_reset() {
  for (auto& vector : vectors) vector = nullptr;
  processor = processor_time{};
  processor_ahead = false;
}

void interrupts_off() {
  if (handler_running || interrupts_disabled) return;
  uarts_send_batches();
  // The device thread holds the lock for a burst of a few microseconds:
  // waiting it out costs less than sleeping on it and being woken.
  for (int tries = 0; !the_cpu_lock.try_lock(); ++tries) {
    if (tries == cpu_lock_spins) {
      the_cpu_lock.lock();
      break;
    }
    cpu_relax();
  }
  interrupts_disabled = true;
  // Changed only with the CPU lock held.
  main_line_clears.store(main_line_clears.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

bool cpu_in_handler() { return handler_running; }

uint64_t cpu_main_line_clears() { return main_line_clears.load(std::memory_order_relaxed); }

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
  if (handler_running || interrupts_disabled || !machine_clock_controlled()) return;
  // No bound of its own: the clock stands still meanwhile, however long a
  // loaded host keeps the device thread from running.
  for (;;) {
    uint64_t sequence;
    {
      std::lock_guard<std::mutex> hold(idle_mutex);
      sequence = event_sequence;
    }
    if (!devices_busy()) return;
    std::unique_lock<std::mutex> hold(idle_mutex);
    idle_wakeup.wait_for(hold, std::chrono::milliseconds(2), [sequence] { return event_sequence != sequence; });
  }
}

interrupt_handler get_vector(uint8_t number) { return vectors[number]; }

void set_vector(uint8_t number, interrupt_handler handler) {
  vectors[number] = handler;
  port_trace_vector(number, handler);
  uarts_wake();
}

bool run_interrupt(uint8_t vector, bool (*gate_open)(int), int index, int burst) {
  std::lock_guard<std::mutex> hold(the_cpu_lock);
  // From before the gate marks the IRQ in service until the handler is done.
  struct under_way {
    under_way() { delivering = true; }
    ~under_way() { delivering = false; }
  } delivery;
  int runs = 0;
  for (; runs < burst && gate_open(index); ++runs) {
    interrupt_handler handler = vectors[vector];
    if (!handler) return true;
    handler_running = true;
    handler();
    handler_running = false;
  }
  if (runs > 0) unannounced = true; // before `delivering` goes
  return runs > 0;
}

void machine_event() {
  {
    std::lock_guard<std::mutex> hold(idle_mutex);
    ++event_sequence;
    unannounced = false; // every delivery so far comes before this event
  }
  idle_wakeup.notify_all();
}

void cpu_idle() {
  processor_catch_up();
  machine_poll_main();
  uarts_send_batches();
  uarts_main_line_idle();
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
  bool busy = clock.controlled() && devices_busy();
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

input_mark cpu_input_mark() {
  input_mark mark{};
  mark.clears = main_line_clears.load(std::memory_order_relaxed);
  uarts_handed_over(mark.handed_over);
  return mark;
}

void cpu_wait_input(const input_mark& mark) {
  uarts_input_read(mark);
  cpu_idle();
}

int64_t processor_now_ns() {
  host_clock& clock = machine_clock();
  return clock.controlled() ? clock.now_ns() : processor.now(clock.now_ns());
}

int64_t processor_lead_ns() {
  if (!processor_ahead || handler_running) return 0;
  return processor.lead(machine_clock().now_ns());
}

void processor_move_to(int64_t moment_ns) {
  host_clock& clock = machine_clock();
  int64_t now = clock.now_ns();
  if (clock.controlled()) {
    if (moment_ns > now) clock.advance(moment_ns - now);
    return;
  }
  processor.move_to(now, moment_ns);
  processor_ahead = true;
  keep_pace();
}

void processor_spend(int64_t ns) { processor_move_to(processor_now_ns() + ns); }

void processor_catch_up() {
  if (!processor_ahead || handler_running) return;
  int64_t lead = processor.lead(machine_clock().now_ns());
  if (lead > 0) sleep_ns(lead);
  processor_ahead = false;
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
