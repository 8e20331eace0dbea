// What stands behind a virtual COM port: a host serial device, a pty, a TCP
// connection, standard input and output, or an in-memory line in tests.
//
// How each call reports errors (one model for every line):
// - Opening (open_wired_line and the open_* functions) is the only call that
//   fails: it returns null and puts a message for the user into `error`
//   ("cannot open /dev/ttyS0: No such file or directory").  The virtual PC
//   then leaves the port without a line (it reads as one with nothing
//   plugged in), and ends the run at the program's next idle or keyboard
//   call, never inside the register access that wired the port: exit status
//   1, the message on its last line.
// - Once open, no call fails, blocks or ends the program.  A line that the
//   host loses (a hang-up, a write error, a peer gone) reads nothing,
//   drops what is written and shows carrier() false; fault() tells more
//   where there is more to tell.
// - restore() puts back what opening changed, waiting (bounded) for the
//   last bytes to leave; it is idempotent.
//
// The virtual PC calls a line from its one thread only: the UART's side of
// the line (line_pacing.h) reads, writes and looks at the carrier, the idle
// step waits on wait_fd() together with the terminal and the signals.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct line_format {
  uint32_t bps = 0;      // 0 = unknown
  uint8_t data_bits = 8; // 5..8
  char parity = 'N';     // 'N', 'O', 'E', 'M', 'S'
  uint8_t stop_bits = 1; // 1 or 2
};

class host_line {
 public:
  virtual ~host_line() = default;

  // Copy up to n bytes that have arrived into buffer, without waiting; 0
  // when none is there.
  virtual size_t read_some(uint8_t* buffer, size_t n) = 0;
  // A descriptor that polls readable when input may be there or the line's
  // state changed (-1: none to wait on; the line is looked at each time the
  // virtual PC looks at the host).
  virtual int wait_fd() { return -1; }
  // Send bytes; a line that is gone drops them.
  virtual void write(const uint8_t* bytes, size_t n) = 0;

  // The speed and format the line had when it was opened.
  virtual line_format initial_format() = 0;
  // Apply a speed and format where the line has them (termios); a label elsewhere.
  virtual void set_format(const line_format& format) = 0;
  virtual void set_modem_lines(bool dtr, bool rts) = 0;
  // Data carrier detect: the modem line where there is one, else "the line is up".
  virtual bool carrier() = 0;

  // True when the host paces the line at its own speed (a real serial port);
  // false when nothing does (a pty, a socket) and the UART must pace it.
  virtual bool paced_by_host() = 0;
  // Bytes written but not yet gone from the host's queue, where known (else 0).
  virtual size_t output_pending() = 0;
  // On a line the UART cannot pace (no speed: a socket with no /baud), how
  // many bytes it hands over at once and lets wait unsent in the host's
  // queue.  Enough to keep the host busy, few enough that a pause (b_xoff)
  // meets little in flight; small where buffers out of our sight stand
  // between us and the peer program (a telnet server's).
  virtual size_t unpaced_queue_bytes() { return 32; }

  // Drop what was written and has not yet left the host: what waits here,
  // and on a terminal device what its driver holds (tcflush; a pty passes
  // the flush on to the program at its other end, the cable, as packet
  // mode's flush notice).
  virtual void discard_unsent() {}

  // Put back what opening changed (termios settings, locks).  Idempotent.
  virtual void restore() = 0;
  // Why the line went down, where it can tell more than a lost carrier (a
  // telnet peer that left binary mode); empty otherwise.
  virtual std::string fault() { return ""; }

  // Input that can be read now without waiting on wait_fd() (bytes the line
  // holds itself; scripted input that is due).
  virtual bool has_input() { return false; }
  // For lines whose input is scripted against a controlled clock (tests):
  // when the next scheduled input is due (monotonic ns, -1 for none).  A
  // controlled clock is moved on no further.
  virtual int64_t next_input_ns() { return -1; }
};

// Open the host line behind COMn (1..4) as the virtual PC's wiring says:
// KESTREL_COMn names it, else /dev/ttyS(n-1).  On failure returns null and
// puts a message for the user into error.
std::unique_ptr<host_line> open_wired_line(int com_number, std::string& error);
// What the wiring says stands behind COMn ("stdio", "/dev/ttyS0,3wire",
// "tcp:HOST:PORT"), and of such a description the descriptor an fd:N or
// telnet-fd:N names (-1 for none) and the device path of one that names a
// device, without ",3wire" ("" for none).
std::string wired_description(int com_number);
// KESTREL_COMn is unset (or empty): COMn is /dev/ttyS(n-1).
bool wired_by_default(int com_number);
int wired_descriptor(const std::string& description);
std::string wired_device_path(const std::string& description);

// The port the run uses (1..4, COM1 until set), named before the terminal
// is chosen: the checks below are about its line.
void set_port_in_use(int com_number);
// Whether fd, or the controlling terminal, is the line itself: the same
// terminal device (whichever node opened it), pipe or socket.  BBS software
// often runs its doors with every descriptor, and the controlling terminal,
// on the caller's pty; a shell on a serial console or a login starts a run
// at its prompt with all of them on the line.  Nothing but protocol may go
// there while the run has the line, and no keys are read from it.
bool carries_the_line(int fd);
bool controlling_terminal_carries_the_line();
// The line is the terminal of the shell that started this run as one of its
// jobs (its foreground group, not the session's own): a login on the far end
// of a serial line.  A door is started by the program that holds the session
// (BBS software, a telnet server's login program).
bool line_is_the_shells_terminal();
// Whether messages may go to standard error: it is not the line, or it is the
// shell's terminal and the line has been given back (written only after the
// run's lines are put back, where the far end's terminal program shows them).
bool may_write_to_stderr();

// For an open that waits (for a caller, for a connection), on the main line:
// what to show while it waits ("Waiting for a caller on 127.0.0.1:2323", ""
// once it is over), and the check to make at least every 100 ms.  The check
// keeps the screen drawn and the keyboard read; it is true once the run is
// to end (SIGTERM, SIGINT, SIGHUP, Ctrl-C, Ctrl-Break or ESC): the open then
// gives up (error "interrupted"), and the run ends as for any line that
// cannot be opened, with "interrupted".  The virtual PC defines both.
void line_wait_notice(const char* text);
bool line_wait_interrupted();
