// Every run ends by telling its outcome in one line, after the form is put
// away: the form's last message (with a hint where one helps) or "transfer
// complete", and the exit status.  With no form shown it is all there is.
#pragma once
#include <string>

// A failure's message with its usual cure or cause where one helps ("File
// exists: use /off to replace it"); the message alone otherwise.
std::string with_hint(const std::string& message);
// Take the form's message row while the form is still on the screen.
void remember_outcome();
void forget_outcome(); // tests: a fresh run remembers nothing
// "transfer complete, N bytes", or the form's message with a hint where one
// helps ("File exists: use /off to replace it").
std::string outcome_text(int exit_status);
// "kestrel: TEXT (exit status N)" on standard error (unless that carries the
// line), and on form_fd, the terminal that showed the form (-1: none), when
// that is not standard error.  Written once the form is put away.
void report_outcome(int exit_status, int form_fd);
