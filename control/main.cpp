// The entry: the virtual PC is booted on the real clock and the default
// wiring, with the user's terminal when there is one, and the run goes on it.
#include <unistd.h>

#include <utility>

#include "control/program.h"
#include "platform/machine.h"

int main(int argc, char** argv) {
  machine_config config;
  if (isatty(STDOUT_FILENO)) config.terminal = open_host_terminal(STDIN_FILENO, STDOUT_FILENO);
  machine_boot(std::move(config));
  const int exit_status = run_program(argc, argv);
  machine_shutdown();
  return exit_status;
}
