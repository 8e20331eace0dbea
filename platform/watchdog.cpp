/*
 * A watcher thread sleeps on a pipe whose bytes carry its orders: a stop byte sets or shortens a
 * deadline, a quit byte ends the thread. If the deadline passes first, the thread calls
 * machine_end_at_once. The pipe outlives the thread, so a start after a stop reuses it.
 */
#include "platform/watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// Opened once for the life of the process, as the signal handler's own pipe.
int watch_pipe[2] = {-1, -1};
constexpr char stop_byte = 's', quit_byte = 'q';
std::thread watcher;

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void watch() {
  int stops = 0;
  int64_t deadline_ms = -1;
  for (;;) {
    const int64_t now = now_ms();
    if (deadline_ms >= 0 && now >= deadline_ms) machine_end_at_once(1, "stopped by a signal");
    pollfd p{watch_pipe[0], POLLIN, 0};
    const int wait = deadline_ms < 0 ? -1 : int(deadline_ms - now);
    if (poll(&p, 1, wait) <= 0) continue;
    char bytes[16];
    const ssize_t got = ::read(watch_pipe[0], bytes, sizeof bytes);
    for (ssize_t i = 0; i < got; ++i) {
      if (bytes[i] == quit_byte) return;
      const int64_t bound = now_ms() + (++stops == 1 ? 10000 : 1000);
      // The earlier deadline wins: signals at 0 and 3000 ms give 4000, but with signals at 0 and
      // 9500 it stays at 10000.
      if (deadline_ms < 0 || bound < deadline_ms) deadline_ms = bound;
    }
  }
}

} // namespace

void watchdog_start() {
  if (watch_pipe[0] < 0 && ::pipe2(watch_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (watcher.joinable()) return;
  char old[64]; // a signal of a run before this one
  // The pipe is non-blocking, so this loop ends once it is empty.
  while (::read(watch_pipe[0], old, sizeof old) > 0) {
  }
  watcher = std::thread(watch);
}

void watchdog_stop() {
  if (!watcher.joinable()) return;
  [[maybe_unused]] ssize_t ignored = ::write(watch_pipe[1], &quit_byte, 1);
  watcher.join();
}

void watchdog_note_stop_signal() {
  [[maybe_unused]] ssize_t ignored = ::write(watch_pipe[1], &stop_byte, 1);
}
