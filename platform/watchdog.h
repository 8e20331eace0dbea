// The one thread beside the program that the virtual PC keeps: it ends the
// run after a stop signal (SIGTERM, SIGHUP) when the program is stuck in a
// host call (a disk write that does not return) and so never comes back to
// end it itself: ten seconds after the first signal, one second after a
// second one.  It touches nothing of the program's: it waits on a pipe of its
// own, and the forced end puts the terminal and the lines back from their
// saved records (machine_end_at_once).
#pragma once

void watchdog_start();
void watchdog_stop();
// From the signal handler (async-signal-safe): a stop signal came.
void watchdog_note_stop_signal();
// The forced end (machine.cpp).
[[noreturn]] void machine_end_at_once(int status, const char* message);
