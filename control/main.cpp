// The entry: the virtual PC is booted on the real clock and the default
// wiring, with the user's terminal when there is one, and the run goes on it.
#include <utility>

#include "control/command_line.h"
#include "control/help_version.h"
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
  if (const int status = answer_without_a_run(argc, argv); status >= 0) return status;
  machine_config config;
  // Standard output when it is a terminal; elsewhere when standard input and
  // output carry the line of the port the run uses.
  config.terminal = open_user_terminal(port_in_option_word(argc >= 2 ? argv[1] : nullptr));
  const int form_fd = config.terminal ? config.terminal->output_fd() : -1;
  machine_boot(std::move(config));
  machine_set_wait_notice(show_line_wait);
  const int exit_status = run_program(argc, argv);
  machine_shutdown();
  // After the form is put away, so that the line stays on the terminal.
  report_outcome(exit_status, form_fd);
  return exit_status;
}
