// A test-only program for the end-to-end tests of the link: it opens COM1
// through the virtual PC (wired by KESTREL_COM1), waits for one frame under
// header byte 22 and sends the same frame back from its buffer.
//
//   link_probe TICKS
//
// Prints "ready" once the line is open, then "result N" with receive_frame's
// result and, for a good frame, "fields XX XX ..." (its buffer in hex).
// A good frame is echoed with send_frame, the Ctrl-X burst with six CANs.
// Exit status 0 when something was echoed, 2 otherwise, 1 for a bad call.
#include <cstdio>
#include <cstdlib>

#include "link/frames.h"
#include "platform/machine.h"
#include "screen/text_screen.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: link_probe TICKS\n");
    return 1;
  }
  const int16_t ticks = int16_t(std::atoi(argv[1]));

  machine_boot(machine_config{});
  screen_init(screen);
  select_port(0);
  prepare_line(0);
  start_line();
  header_byte = first_header_byte;
  build_frames();
  std::printf("ready\n");
  std::fflush(stdout);

  const int16_t result = receive_frame(ticks, 0);
  std::printf("result %d\n", result);
  int status = 2;
  if (const uint8_t* buffer = frame_buffer(result)) {
    std::printf("fields");
    for (int16_t i = 0; i < frame_length(result); ++i) std::printf(" %02X", buffer[i]);
    std::printf("\n");
    send_frame(result);
    status = 0;
  } else if (result == ctrl_x) {
    send_frame(ctrl_x);
    status = 0;
  }
  std::fflush(stdout);

  close_line();
  machine_shutdown(); // waits, with a bound, for the last bytes to leave
  return status;
}
