// The halted processor.  On the real clock: one poll over the host lines,
// the user's terminal and the signals' self-pipe, until input, the tick edge
// the program waits for, the end of a byte being sent or the screen's next
// refresh.  On a controlled clock (tests) the machine is a simulation: time
// moves only here, and only when nothing is due, straight to the next event.
#include <algorithm>

#include "platform/host_terminal.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"

namespace {

void earliest(int64_t& wake, int64_t at) {
  if (at >= 0 && at < wake) wake = at;
}

void idle_controlled(host_clock& clock) {
  machine_look(0);
  machine_deliver();
  if (machine_take_event() || uarts_input_waiting()) return;
  const int64_t now = clock.now_ns();
  int64_t wake = next_tick_edge_ns(clock);
  earliest(wake, uarts_take_ready_at_ns());
  earliest(wake, uarts_next_input_ns());
  earliest(wake, timer_next_event_ns());
  if (host_terminal* terminal = machine_terminal()) earliest(wake, terminal->next_wake_ns());
  if (wake > now) {
    clock.advance(wake - now);
    bios_time_moved();
  }
  machine_look(0);
  machine_deliver();
  machine_take_event();
}

} // namespace

void machine_idle() {
  uarts_hand_over();
  host_clock& clock = machine_clock();
  if (clock.controlled()) return idle_controlled(clock);
  // Something came since the last idle: the program looks at it first.
  if (machine_take_event()) return;
  // A program that waits for its transmitter and has not looked at the time
  // since it last idled (a writer's loop) is not woken at a tick edge before
  // the transmitter is ready: the edge would tell it nothing.
  const int64_t transmitter = uarts_take_ready_at_ns();
  int64_t wake = transmitter >= 0 && !boundary.tick_read ? transmitter : next_tick_edge_ns(clock);
  boundary.tick_read = false;
  earliest(wake, transmitter);
  earliest(wake, uarts_gathered_at_ns());
  earliest(wake, timer_next_event_ns());
  if (host_terminal* terminal = machine_terminal()) earliest(wake, terminal->next_wake_ns());
  if (uarts_input_waiting()) wake = 0;
  machine_look(wake);
  bios_time_moved();
  machine_deliver();
  machine_take_event();
}

void machine_sleep_until(int64_t moment_ns) {
  host_clock& clock = machine_clock();
  while (clock.now_ns() < moment_ns) {
    int64_t wake = moment_ns;
    if (host_terminal* terminal = machine_terminal()) earliest(wake, terminal->next_wake_ns());
    machine_look(std::max<int64_t>(wake, 1));
  }
}
