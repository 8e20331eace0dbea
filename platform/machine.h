// Starting and stopping the virtual PC, and its wiring to host resources.
// What runs where, the signal path and the ways out: platform/THREADS.md.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/host_clock.h"
#include "platform/host_line.h"
#include "platform/host_terminal.h"

struct machine_config {
  // The clock; null means the host's real clock.
  host_clock* clock = nullptr;
  // How COMn (1..4) is wired; null means open_wired_line (KESTREL_COMn).
  std::function<std::unique_ptr<host_line>(int com_number, std::string& error)> wire;
  // The terminal; null means none (nothing is drawn, no keyboard).
  std::unique_ptr<host_terminal> terminal;
  // Keep a keyboard (fed by keyboard_push) even without a terminal (tests).
  bool keyboard_without_terminal = false;
  // The UARTs are 8250s, without the 16550's FIFOs and their control.
  bool uarts_are_8250 = false;
};

void machine_boot(machine_config config);
// Put every host line's settings back, give the terminal back, stop the
// watchdog.  Idempotent.
void machine_shutdown();

// Why a port's line could not be opened ("COM1: cannot open /dev/ttyS0: No
// such file or directory"), the first such reason of the last run; empty
// when every line opened.  The run then failed: this is the reason to give.
std::string machine_wiring_failure();

// Whether a stop signal (SIGTERM, SIGHUP) has asked the run to end: the ESC
// and the lost carrier it gave are then not the user's or the peer's.
bool machine_stop_requested();
// The speed at which the virtual UART paced COMn's bytes itself, taken from
// its divisor: a pty's, whose speed is only a label; 0 where the host paces
// the line (a serial port) or nothing does (a socket, a divisor of 0).
uint32_t machine_line_pace_bps(int com_number);
// Whether COMn's host line was opened in this run.
bool machine_line_opened(int com_number);
// The device COMn opened when nothing named one (KESTREL_COMn unset: the
// PC's own port, "/dev/ttyS0"); empty when a line was named, given by the
// configuration, or never opened.
std::string machine_line_by_default(int com_number);

// How the program shows a line's wait for a caller (its message field); null
// shows nothing.
void machine_set_wait_notice(void (*notice)(const char* text));

// Open the host line behind COMn through the configured wiring.
std::unique_ptr<host_line> machine_wire_line(int com_number, std::string& error);

// The active clock (for platform parts and tests).
host_clock& machine_clock();
