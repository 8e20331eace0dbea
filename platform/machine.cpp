// Booting and stopping the virtual PC: its clock, wiring, terminal, the
// device thread that delivers interrupts, and what signals mean to it.
//
// Signals: SIGINT is Ctrl-C and SIGQUIT is Ctrl-Break: they raise vectors 23h
// and 1Bh at the program's next keyboard or idle call, whose default handlers
// end the program (after putting the line and the terminal back) and which
// the program may point at a handler that ignores them.  SIGTERM and SIGHUP
// ask the run to stop: the keyboard gets ESC and the lines lose carrier, so a
// transfer fails at its next step as if the user had given up and the line
// had gone; a second such signal, or ten seconds without an end, ends the
// program at once, still putting everything back.
#include "platform/machine.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/cpu.h"
#include "platform/host_terminal.h"
#include "platform/keyboard.h"
#include "platform/line_restore.h"
#include "platform/machine_internal.h"
#include "platform/ports.h"
#include "platform/port_trace.h"
#include "platform/terminal_modes.h"

namespace {

host_clock* active_clock = nullptr;
bool clock_controlled = false; // asked once: every port access wants to know
std::function<std::unique_ptr<host_line>(int, std::string&)> wiring;
std::unique_ptr<host_terminal> terminal;
std::thread device_thread;
std::atomic<bool> devices_running{false};
std::atomic<bool> booted{false};

// Set by the signal handler, which may run on any of the threads: lock-free
// atomics, not plain sig_atomic_t (which is safe for one thread only).
std::atomic<int> ctrl_c_signal{0};
std::atomic<int> break_signal{0};
std::atomic<int> stop_signals{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> ctrl_c_key{false};
int stop_signals_seen = 0;
void (*wait_notice)(const char*) = nullptr;

void record_signal(int number) {
  const int saved_errno = errno; // the interrupted thread's
  if (number == SIGINT) ctrl_c_signal = 1;
  else if (number == SIGQUIT) break_signal = 1;
  else stop_signals.fetch_add(1);
  errno = saved_errno;
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail (EFBIG), which the program reports,
  // instead of killing it with a half-written file.
  signal(SIGXFSZ, SIG_IGN);
}

// Give the terminal back first, so that the message is seen on the user's
// own screen and not on the one that is about to go away.
[[noreturn]] void end_now(int status, const char* message = nullptr) {
  if (terminal) terminal->stop();
  // Not onto the line itself (a door whose standard error is the caller's pty).
  if (message && !carries_the_line(STDERR_FILENO))
    std::fprintf(stderr, "kestrel: %s (exit status %d)\n", message, status);
  uarts_close_all();
  port_trace_close_log();
  std::fflush(nullptr);
  std::_Exit(status);
}

// The forced end on the device thread, while the main line may hold any
// lock: only lock-free ways of putting things back (the terminal's saved
// settings, the lines' restore records, a UART nobody holds).
[[noreturn]] void end_at_once(int status, const char* message) {
  give_back_terminal();
  if (!carries_the_line(STDERR_FILENO)) {
    std::string text = std::string("kestrel: ") + message + " (exit status " + std::to_string(status) + ")\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  }
  uarts_close_all();
  std::_Exit(status);
}

// DOS's own Ctrl-C handling, and the BIOS Ctrl-Break vector as DOS hooks it:
// the program ends.
void dos_ctrl_c() { end_now(1, "interrupted"); }

// The BIOS's handler for an IRQ nobody claimed: mask it and acknowledge it.
void unexpected_irq() {
  port_out(0x21, uint8_t(port_in(0x21) | port_in(0x20)));
  port_out(0x20, 0x20);
}

// The main line ends the run at its next step after a stop signal; when it
// is stuck (a disk write that does not return), this thread does: ten
// seconds after the first signal, one second after a second one.
void watch_stop_signals(int& seen, int64_t& deadline_ns) {
  int stops = stop_signals.load();
  if (stops == 0) return;
  int64_t now = real_host_clock().now_ns();
  if (stops != seen) {
    int64_t bound = now + (seen == 0 && stops == 1 ? 10 : 1) * 1000000000LL;
    if (deadline_ns == 0 || bound < deadline_ns) deadline_ns = bound;
    seen = stops;
  }
  if (now > deadline_ns) end_at_once(1, "stopped by a signal");
}

void device_loop() {
  int stops_seen = 0;
  int64_t stop_deadline_ns = 0;
  while (devices_running) {
    // Deliver everything that is there, then wake the main line once.
    bool delivered = false;
    // Batches are handed on only between rounds: the main line sends its
    // own before it reads its ring, so a frame it is writing is not split.
    while (devices_running && uarts_service()) delivered = true;
    if (delivered) {
      machine_event();
      if (int64_t gather = uarts_gather_ns()) std::this_thread::sleep_for(std::chrono::nanoseconds(gather));
    } else {
      uarts_wait(20);
    }
    uarts_send_batches(); // a writer that stopped without waiting
    watch_stop_signals(stops_seen, stop_deadline_ns);
  }
}

} // namespace

void machine_raise_ctrl_c() { ctrl_c_key = true; }

void machine_poll_main() {
  if (ctrl_c_signal || ctrl_c_key) {
    ctrl_c_signal = 0;
    ctrl_c_key = false;
    if (interrupt_handler handler = get_vector(0x23)) handler();
  }
  if (break_signal) {
    break_signal = 0;
    if (interrupt_handler handler = get_vector(0x1B)) handler();
  }
  int stops = stop_signals;
  if (stops != stop_signals_seen) {
    if (stop_signals_seen > 0 || stops > 1) end_now(1, "stopped by a signal");
    stop_signals_seen = stops;
    keyboard_push(key_escape);
    uarts_force_carrier_loss();
  }
}

bool machine_stop_requested() { return stop_signals.load() != 0; }

void machine_set_wait_notice(void (*notice)(const char*)) { wait_notice = notice; }

void line_wait_notice(const char* text) {
  if (wait_notice) wait_notice(text);
}

void line_wait_check() {
  if (ctrl_c_signal || ctrl_c_key || break_signal || stop_signals || keyboard_holds(key_escape))
    end_now(1, "interrupted");
}

host_clock& machine_clock() { return active_clock ? *active_clock : real_host_clock(); }

bool machine_clock_controlled() { return clock_controlled; }

std::unique_ptr<host_line> machine_wire_line(int com_number, std::string& error) {
  return wiring ? wiring(com_number, error) : open_wired_line(com_number, error);
}

void machine_boot(machine_config config) {
  active_clock = config.clock;
  clock_controlled = active_clock && active_clock->controlled();
  wiring = std::move(config.wire);
  terminal = std::move(config.terminal);
  ctrl_c_signal = 0;
  break_signal = 0;
  stop_signals = 0;
  ctrl_c_key = false;
  stop_signals_seen = 0;
  cpu_reset();
  bios_reset();
  pic_reset();
  uarts_reset();
  speaker_reset();
  video_reset();
  keyboard_reset(terminal != nullptr || config.keyboard_without_terminal);
  set_vector(0x0B, unexpected_irq);
  set_vector(0x0C, unexpected_irq);
  set_vector(0x1B, dos_ctrl_c);
  set_vector(0x23, dos_ctrl_c);
  port_trace_boot_vectors();
  if (const char* log = std::getenv("KESTREL_PORT_LOG")) port_trace_open_log(log);
  install_signal_handlers();
  if (terminal) terminal->start();
  devices_running = true;
  device_thread = std::thread(device_loop);
  booted = true;
}

void machine_shutdown() {
  if (!booted.exchange(false)) return;
  devices_running = false;
  uarts_wake();
  if (device_thread.joinable()) device_thread.join();
  uarts_reset();
  if (terminal) terminal->stop();
  terminal.reset();
  // Said once the form is put away, before the run's outcome line.
  for (const std::string& fault : uarts_take_line_faults())
    if (!carries_the_line(STDERR_FILENO)) std::fprintf(stderr, "kestrel: %s\n", fault.c_str());
  port_trace_close_log();
  active_clock = nullptr;
  clock_controlled = false;
  wait_notice = nullptr;
  // As before boot: no vectors (no default Ctrl-C end), a keyboard that is there.
  cpu_reset();
  keyboard_reset(true);
}

void machine_fail(const std::string& message, int status) { end_now(status, message.c_str()); }

bool machine_has_terminal() { return terminal != nullptr; }

void terminal_bell() {
  if (terminal) terminal->bell();
}
