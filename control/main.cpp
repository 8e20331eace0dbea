// The entry: the virtual PC is booted on the real clock and the default
// wiring, with the user's terminal when there is one, and the run goes on it.
#include <utility>

#include "control/outcome_line.h"
#include "control/program.h"
#include "platform/host_terminal.h"
#include "platform/machine.h"
#include "screen/status_form.h"

namespace {
// A line that waits for a caller says so in the form's message field.
void show_line_wait(const char* text) { show_field(field_message, text); }
} // namespace

int main(int argc, char** argv) {
  machine_config config;
  // Standard output when it is a terminal; elsewhere when a port is wired
  // to standard input and output, which then carry the line.
  config.terminal = open_user_terminal();
  const bool form_is_seen = config.terminal != nullptr;
  machine_boot(std::move(config));
  machine_set_wait_notice(show_line_wait);
  const int exit_status = run_program(argc, argv);
  if (!form_is_seen) report_outcome(exit_status);
  machine_shutdown();
  return exit_status;
}
