// Booting and stopping the virtual PC: its clock, wiring, terminal, the
// watchdog, and what signals mean to it.
//
// Signals: SIGINT is Ctrl-C and SIGQUIT is Ctrl-Break: they raise vectors 23h
// and 1Bh at the program's next keyboard or idle call, whose default handlers
// end the program (after putting the line and the terminal back) and which
// the program may point at a handler that ignores them.  SIGTERM and SIGHUP
// ask the run to stop: the keyboard gets ESC and the lines lose carrier, so a
// transfer fails at its next step as if the user had given up and the line
// had gone; a second such signal, or ten seconds without an end, ends the
// program at once, still putting everything back.  The handler only records
// and writes a byte to a pipe, which wakes an idle wait (and the watchdog).
#include "platform/machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/cpu.h"
#include "platform/host_terminal.h"
#include "platform/keyboard.h"
#include "platform/line_restore.h"
#include "platform/machine_internal.h"
#include "platform/ports.h"
#include "platform/port_trace.h"
#include "platform/terminal_modes.h"
#include "platform/watchdog.h"

namespace {

host_clock* active_clock = nullptr;
std::function<std::unique_ptr<host_line>(int, std::string&)> wiring;
std::unique_ptr<host_terminal> terminal;
bool booted = false;

// Set by the signal handler, which may run on any of the threads: lock-free
// atomics, not plain sig_atomic_t (which is safe for one thread only).
std::atomic<int> ctrl_c_signal{0};
std::atomic<int> break_signal{0};
std::atomic<int> stop_signals{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The self-pipe: opened once for the life of the process, so that a late
// signal never writes into a descriptor that has been reused.
int signal_pipe[2] = {-1, -1};

bool ctrl_c_key = false;
int stop_signals_seen = 0;
void (*wait_notice)(const char*) = nullptr;
std::string wiring_failure;
// The run is to end at the program's next idle or keyboard call, with this
// reason: a port's line could not be opened, or its open was interrupted.
std::string end_reason;
bool open_interrupted = false; // the wait of an open ended on a stop, Ctrl-C or ESC

void record_signal(int number) {
  const int saved_errno = errno; // the interrupted thread's
  if (number == SIGINT) ctrl_c_signal = 1;
  else if (number == SIGQUIT) break_signal = 1;
  else {
    stop_signals.fetch_add(1);
    watchdog_note_stop_signal();
  }
  main_line_attention = true;
  const char byte = 1;
  [[maybe_unused]] ssize_t ignored = ::write(signal_pipe[1], &byte, 1);
  errno = saved_errno;
}

void install_signal_handlers() {
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) signal_pipe[0] = signal_pipe[1] = -1;
  struct sigaction action {};
  action.sa_handler = record_signal;
  sigemptyset(&action.sa_mask);
  for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes a write fail (EFBIG), which the program reports,
  // instead of killing it with a half-written file.
  signal(SIGXFSZ, SIG_IGN);
}

// Give the terminal and the lines back first, so that the message is seen on
// the user's own screen and not on the one that is about to go away, and on
// a line given back to the shell that started the run.
[[noreturn]] void end_now(int status, const char* message = nullptr) {
  if (terminal) terminal->stop();
  uarts_close_all();
  // Not onto the line itself (a door whose standard error is the caller's pty).
  if (message && may_write_to_stderr()) std::fprintf(stderr, "kestrel: %s (exit status %d)\n", message, status);
  port_trace_close_log();
  std::fflush(nullptr);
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

bool asked_to_stop() {
  return ctrl_c_signal || ctrl_c_key || break_signal || stop_signals || keyboard_holds(key_escape);
}

} // namespace

std::atomic<bool> main_line_attention{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void machine_raise_ctrl_c() {
  ctrl_c_key = true;
  main_line_attention = true;
}

void machine_act_on_attention() {
  main_line_attention = false; // before the flags are looked at: a signal now sets it again
  if (!end_reason.empty()) end_now(1, end_reason.c_str());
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

int machine_signal_fd() { return signal_pipe[0]; }

void machine_drain_signals() {
  char bytes[64];
  while (::read(signal_pipe[0], bytes, sizeof bytes) > 0) {
  }
  machine_event();
}

// The forced end on the watchdog's thread, while the main line is stuck in a
// host call and may be anywhere: only what needs no state of the main line
// (the terminal's saved settings, the lines' restore records).
void machine_end_at_once(int status, const char* message) {
  give_back_terminal();
  restore_recorded_lines();
  if (may_write_to_stderr()) {
    std::string text = std::string("kestrel: ") + message + " (exit status " + std::to_string(status) + ")\n";
    [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
  }
  std::_Exit(status);
}

void machine_set_wait_notice(void (*notice)(const char*)) { wait_notice = notice; }

void line_wait_notice(const char* text) {
  if (wait_notice) wait_notice(text);
}

bool line_wait_interrupted() {
  if (booted) machine_look(0); // the screen drawn, the keys read, the signals seen
  if (!asked_to_stop()) return false;
  open_interrupted = true;
  return true;
}

void machine_note_wiring_failure(const std::string& message) {
  if (wiring_failure.empty()) wiring_failure = message;
  if (!booted || !end_reason.empty()) return;
  // Not from inside the register access that wired the port: the program
  // goes on to its next idle or keyboard call, and the run ends there, at
  // once, with the reason on its last line.
  end_reason = open_interrupted ? "interrupted" : message;
  main_line_attention = true;
}

std::string machine_wiring_failure() { return wiring_failure; }

host_clock& machine_clock() { return active_clock ? *active_clock : real_host_clock(); }

std::string machine_line_by_default(int com_number) {
  if (wiring || !wired_by_default(com_number) || !machine_line_opened(com_number)) return "";
  return wired_description(com_number);
}

std::unique_ptr<host_line> machine_wire_line(int com_number, std::string& error) {
  return wiring ? wiring(com_number, error) : open_wired_line(com_number, error);
}

void machine_boot(machine_config config) {
  active_clock = config.clock;
  wiring = std::move(config.wire);
  terminal = std::move(config.terminal);
  ctrl_c_signal = 0;
  break_signal = 0;
  stop_signals = 0;
  ctrl_c_key = false;
  stop_signals_seen = 0;
  wiring_failure.clear();
  end_reason.clear();
  open_interrupted = false;
  main_line_attention = false;
  cpu_reset();
  devices_reset();
  bios_reset();
  ports_reset();
  pic_reset();
  uarts_reset();
  uarts_attach(!config.uarts_are_8250);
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
  machine_drain_signals();
  machine_take_event();
  watchdog_start();
  booted = true;
  if (terminal) terminal->start();
}

void machine_shutdown() {
  if (!booted) return;
  booted = false;
  uarts_reset();
  if (terminal) terminal->stop();
  terminal.reset();
  // Said once the form is put away, before the run's outcome line.
  for (const std::string& fault : uarts_take_line_faults())
    if (may_write_to_stderr()) std::fprintf(stderr, "kestrel: %s\n", fault.c_str());
  port_trace_close_log();
  watchdog_stop();
  active_clock = nullptr;
  wait_notice = nullptr;
  // As before boot: no vectors (no default Ctrl-C end), a keyboard that is there.
  cpu_reset();
  keyboard_reset(true);
}

bool machine_has_terminal() { return terminal != nullptr; }

host_terminal* machine_terminal() { return terminal.get(); }

void terminal_bell() {
  if (terminal) terminal->bell();
}
