// The port text that row 15 shows while the line is open.
#include <cstdio>

#include "control/command_line.h"
#include "control/program.h"
#include "serial/serial_line.h"

// run_program calls this after the options are read and any speed detection is done, so line_bps
// is settled.
void compose_port_text(char* text) {
  // Stays for a speed outside the list, 0 included.
  const char* speed = " Unknown bps";
  switch (line_bps) {
    case 300: speed = " 300bps"; break;
    case 1200: speed = " 1200bps"; break;
    case 2400: speed = " 2400bps"; break;
    case 4800: speed = " 4800bps"; break;
    case 9600: speed = " 9600bps"; break;
    case 19200: speed = " 19200bps"; break;
    case 38400: speed = " 38400bps"; break;
    case 57600: speed = " 57600bps"; break;
    case 115200: speed = " 115200bps"; break;
    default: break;
  }
  // port_index counts from 0. The longest text, "TX: COM4 Unknown bps", takes 21 bytes with its
  // terminator, within the 24.
  std::snprintf(text, 24, "%s COM%d%s", sender_flag ? "TX:" : "RX:", port_index + 1, speed);
}
