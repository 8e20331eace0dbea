// With no terminal to show the status form, a run still tells its outcome:
// the form's last message and the exit status, as one line on standard error.
#pragma once

// Take the form's message row while the form is still on the screen.
void remember_outcome();
void forget_outcome(); // tests: a fresh run remembers nothing
void report_outcome(int exit_status);
