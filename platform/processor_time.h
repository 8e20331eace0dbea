// The virtual processor's own time on the host's real clock.
//
// The processor spends time the host does not: a retrace wait jumps to the
// signal's next edge, a step of a delay loop costs 100 ns.  Sleeping each of
// those off at once would make thousands of tiny sleeps, each one far longer
// than asked on a busy host.  Instead the processor runs ahead of the host
// clock, and the lead is slept off in one piece at the moment something
// outside the processor could tell (a device it talks to, a key, an idle
// wait), or every frame's worth while a screen is being watched.
#pragma once
#include <cstdint>

struct processor_time {
  // Where the processor stands (monotonic ns); 0 before it first spends.
  int64_t at_ns = 0;

  // The processor's present: its own time, or the host's once that is later.
  int64_t now(int64_t host_ns) const { return at_ns > host_ns ? at_ns : host_ns; }
  // How far it is ahead of the host.
  int64_t lead(int64_t host_ns) const { return at_ns > host_ns ? at_ns - host_ns : 0; }
  // Spend ns of processor time from its present.
  void spend(int64_t host_ns, int64_t ns) { at_ns = now(host_ns) + ns; }
  // Move the processor on to a moment of its future (an edge of a signal).
  void move_to(int64_t host_ns, int64_t moment_ns) {
    if (moment_ns > now(host_ns)) at_ns = moment_ns;
  }
};

// How much of a lead the screen's watcher may miss: about half a frame of
// the terminal's 25 Hz redraw, so an animation is seen as it goes.
constexpr int64_t watched_lead_ns = 20'000'000;
