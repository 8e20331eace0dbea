// Instruction boundaries: where the devices step with the program, as in a
// PC emulator.  The host is looked at (lines, terminal, signals) at most once
// per millisecond of the program's own time between idle steps, so a run
// that never idles still hears its line and a port access costs no system
// call; a pending interrupt is taken at the first boundary where interrupts
// are on and no handler runs.
#include <poll.h>

#include <algorithm>
#include <ctime>

#include "platform/host_terminal.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"

namespace {

constexpr int64_t look_interval_ns = 1'000'000;
// The clock is read at every so many boundaries only: a boundary costs a
// few instructions, not a clock read.
constexpr int boundaries_per_clock_read = 64;

int64_t next_look_ns = 0;
bool event_pending = false;
bool delivering = false;

// The IRQ to deliver now: raised, not masked, not in service; the lowest
// number first, as the 8259 gives priority.
int deliverable_irq() {
  const unsigned open = boundary.irq_lines & ~boundary.pic_blocked & 0xFFu;
  return open ? __builtin_ctz(open) : -1;
}

} // namespace

void machine_deliver() {
  if (delivering || !cpu_interrupts_enabled()) return;
  delivering = true;
  // Everything that is there goes in one burst, as from a receive FIFO; a
  // handler that leaves its byte unread is entered again at the next
  // boundary, not for ever at this one.
  for (;;) {
    const int irq = deliverable_irq();
    if (irq < 0) break;
    const uint64_t taken = uarts_bytes_taken();
    pic_set_in_service(irq);
    cpu_run_handler(uint8_t(8 + irq)); // the 8259 as the BIOS programs it
    event_pending = true;
    if (uarts_bytes_taken() == taken) break;
  }
  delivering = false;
}

void machine_look(int64_t wake_ns) {
  host_clock& clock = machine_clock();
  host_terminal* terminal = machine_terminal();
  pollfd fds[6];
  int line_fds[4];
  int lines = uarts_wait_fds(line_fds);
  int count = 0;
  int line_slot[4] = {-1, -1, -1, -1};
  for (int i = 0; i < 4; ++i)
    if (line_fds[i] >= 0) {
      line_slot[i] = count;
      fds[count++] = {line_fds[i], POLLIN, 0};
    }
  const int key_fd = terminal ? terminal->input_fd() : -1;
  const int key_slot = key_fd >= 0 ? count : -1;
  if (key_fd >= 0) fds[count++] = {key_fd, POLLIN, 0};
  const int signal_fd = machine_signal_fd();
  const int signal_slot = signal_fd >= 0 ? count : -1;
  if (signal_fd >= 0) fds[count++] = {signal_fd, POLLIN, 0};

  int64_t wait = 0;
  if (wake_ns > 0 && !clock.controlled()) wait = std::max<int64_t>(0, wake_ns - clock.now_ns());
  if (count > 0) {
    timespec timeout{time_t(wait / 1000000000), long(wait % 1000000000)};
    if (ppoll(fds, nfds_t(count), &timeout, nullptr) < 0) {
      for (int i = 0; i < count; ++i) fds[i].revents = 0;
    }
  } else if (wait > 0) {
    timespec pause{time_t(wait / 1000000000), long(wait % 1000000000)};
    nanosleep(&pause, nullptr);
  }

  bios_time_moved(); // the tick count is read afresh after every look
  if (signal_slot >= 0 && fds[signal_slot].revents) machine_drain_signals();
  if (lines > 0) {
    bool readable[4];
    for (int i = 0; i < 4; ++i) readable[i] = line_slot[i] < 0 || fds[line_slot[i]].revents != 0;
    uarts_look(readable);
  }
  if (terminal) {
    if (key_slot >= 0 && fds[key_slot].revents) terminal->read_input();
    terminal->keep_up();
  }
  next_look_ns = clock.controlled() ? 0 : clock.now_ns() + look_interval_ns;
}

void machine_step_due() {
  if (boundary.until_clock <= 0) {
    host_clock& clock = machine_clock();
    if (clock.controlled()) {
      boundary.until_clock = 1;
      machine_look(0);
    } else {
      boundary.until_clock = boundaries_per_clock_read;
      int64_t slack;
      if (clock.rough_now_ns(slack) >= next_look_ns) machine_look(0);
    }
  }
  if (boundary.irq_requested) machine_deliver();
}

void machine_event() { event_pending = true; }

bool machine_take_event() {
  const bool was = event_pending;
  event_pending = false;
  return was;
}

void devices_reset() {
  boundary.until_clock = 0;
  next_look_ns = 0;
  event_pending = false;
  delivering = false;
}
