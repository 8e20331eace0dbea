// Host lines on file descriptors.  A terminal device is set raw from the
// UART's divisor and format; its settings are put back at the end, after the
// bytes written have left (never flushed: a flush right after the last write
// loses it).  DCD comes from the modem lines where there are some; a pty or a
// socket has none, and its carrier is "the other end is there".
//
// A line that is the program's controlling terminal (the login of a serial
// console, a door's pty) belongs to the session: its modem lines are left as
// they are (dropping DTR would hang the caller up), a hang-up reaches the run
// as SIGHUP and as a line that reads nothing, and at the end it is given
// back once it has been quiet for half a second, the protocol's leftovers
// dropped from its input, which the shell would read as typed.
#include "platform/line_tty.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <linux/sockios.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/line_restore.h"

namespace {

struct speed_entry {
  speed_t code;
  uint32_t bps;
};
constexpr speed_entry speeds[] = {
    {B50, 50},       {B75, 75},       {B110, 110},       {B134, 134},       {B150, 150},
    {B200, 200},     {B300, 300},     {B600, 600},       {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},   {B4800, 4800},   {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
    {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

uint32_t bps_of(speed_t code) {
  for (auto& s : speeds)
    if (s.code == code) return s.bps;
  return 0;
}

speed_t code_of(uint32_t bps) {
  // The nearest standard speed at or above what the divisor gives.
  for (auto& s : speeds)
    if (s.bps >= bps) return s.code;
  return B115200;
}

constexpr int64_t pty_linger_ns = 300'000'000;
// A session's terminal is given back once it has been quiet this long (within
// the bound): the far end's transfer program is then done with the line.
constexpr int64_t quiet_before_giving_back_ns = 500'000'000;
constexpr int64_t quiet_bound_ns = 2'000'000'000;

int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class fd_line : public host_line {
 public:
  fd_line(int read_fd, int write_fd, bool owns) : in_(read_fd), out_(write_fd), owns_(owns) {
    is_tty_ = isatty(in_) && tcgetattr(in_, &saved_) == 0;
    struct stat out_status;
    is_socket_ = fstat(out_, &out_status) == 0 && S_ISSOCK(out_status.st_mode);
    int bits;
    has_modem_lines_ = is_tty_ && ioctl(in_, TIOCMGET, &bits) == 0;
    session_terminal_ = is_tty_ && tcgetpgrp(in_) != -1; // only the controlling terminal tells
    if (is_tty_) {
      termios raw = saved_;
      cfmakeraw(&raw);
      // Eight clean bits each way: no XON/XOFF taken out or put in, and the
      // UART's own modem lines instead of the driver's RTS/CTS.
      raw.c_iflag &= ~tcflag_t(IXOFF | IXANY);
      raw.c_cflag &= ~tcflag_t(CRTSCTS);
      raw.c_cflag |= CLOCAL | CREAD;
      // With VMIN 0 an empty terminal reads as 0 bytes, which would look like
      // the end of the line; with VMIN 1 and O_NONBLOCK it reads as EAGAIN.
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      tcsetattr(in_, TCSANOW, &raw);
    }
    // The descriptors' status flags belong to the open file, which a terminal
    // program or BBS that handed them over shares: keep them to put back.
    in_flags_ = fcntl(in_, F_GETFL);
    out_flags_ = fcntl(out_, F_GETFL);
    line_record record;
    record.in_fd = in_;
    record.out_fd = out_;
    record.is_tty = is_tty_;
    record.settings = saved_;
    record.drop_input = session_terminal_;
    record.in_flags = in_flags_;
    record.out_flags = out_flags_;
    record_slot_ = keep_line_record(record);
    set_nonblocking(in_);
    if (out_ != in_) set_nonblocking(out_);
  }
  ~fd_line() override { restore(); }

  void set_three_wire(bool on) { three_wire_ = on; }

  size_t read_some(uint8_t* buffer, size_t n) override {
    if (restored_) return 0;
    ssize_t got = ::read(in_, buffer, n);
    if (got > 0) {
      hung_up_ = false;
      if (session_terminal_) last_read_ns_ = monotonic_ns();
      return size_t(got);
    }
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) hung_up_ = true;
    return 0;
  }

  // A socket or pipe at its end stays readable (as end of file) for good:
  // once it has read as hung up it is not waited on (that would spin), and
  // read_some still looks at each look, so a terminal whose other end comes
  // back is seen.
  int wait_fd() override { return restored_ || hung_up_ ? -1 : in_; }

  // Bytes the host cannot take now wait here, whole, and count as pending:
  // the UART then holds its writer, and a line that takes nothing for long
  // is lost there, with no byte dropped halfway.
  void write(const uint8_t* bytes, size_t n) override {
    if (restored_) return;
    unsent_.insert(unsent_.end(), bytes, bytes + n);
    send_unsent();
  }

  line_format initial_format() override {
    line_format f;
    if (!is_tty_) return f;
    f.bps = bps_of(cfgetospeed(&saved_));
    switch (saved_.c_cflag & CSIZE) {
      case CS5: f.data_bits = 5; break;
      case CS6: f.data_bits = 6; break;
      case CS7: f.data_bits = 7; break;
      default: f.data_bits = 8; break;
    }
    f.parity = (saved_.c_cflag & PARENB) ? ((saved_.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    f.stop_bits = (saved_.c_cflag & CSTOPB) ? 2 : 1;
    return f;
  }

  void set_format(const line_format& format) override {
    if (!is_tty_ || restored_) return;
    termios t;
    if (tcgetattr(in_, &t) != 0) return;
    if (format.bps) {
      cfsetispeed(&t, code_of(format.bps));
      cfsetospeed(&t, code_of(format.bps));
    }
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
    static const tcflag_t sizes[4] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[(format.data_bits - 5) & 3];
    if (format.parity == 'O') t.c_cflag |= PARENB | PARODD;
    if (format.parity == 'E') t.c_cflag |= PARENB;
    if (format.stop_bits == 2) t.c_cflag |= CSTOPB;
    tcsetattr(in_, TCSANOW, &t);
  }

  void set_modem_lines(bool dtr, bool rts) override {
    if (!has_modem_lines_ || session_terminal_ || restored_) return;
    int on = 0, off = 0;
    (dtr ? on : off) |= TIOCM_DTR;
    (rts ? on : off) |= TIOCM_RTS;
    if (on) ioctl(in_, TIOCMBIS, &on);
    if (off) ioctl(in_, TIOCMBIC, &off);
  }

  bool carrier() override {
    if (restored_) return false;
    if (has_modem_lines_ && !three_wire_ && !session_terminal_) {
      int bits = 0;
      if (ioctl(in_, TIOCMGET, &bits) == 0) return bits & TIOCM_CD;
      return false;
    }
    return !hung_up_;
  }

  bool paced_by_host() override { return has_modem_lines_; }

  // A socket's own queues are kept small (line_tcp), so what waits here and
  // there is bounded; the batch fills a segment instead of a tenth of one.
  size_t unpaced_queue_bytes() override { return is_socket_ ? 4096 : 32; }

  size_t output_pending() override {
    if (restored_) return 0;
    send_unsent();
    // A socket whose peer is gone may go on reporting what it held: nothing
    // will leave, and what is written now is dropped anyway.
    if (hung_up_) return 0;
    // A pty's queue cannot be seen from this end (TIOCOUTQ reads 0), nor a
    // pipe's: only what waits here is known there, without a system call.
    if (!is_socket_ && !has_modem_lines_) return unsent_.size();
    int queued = 0;
    // On a socket SIOCOUTQ also counts bytes sent and not yet acknowledged
    // (a delayed ACK holds them for up to 40 ms): only the unsent ones wait.
    if (ioctl(out_, is_socket_ ? SIOCOUTQNSD : TIOCOUTQ, &queued) != 0) queued = 0;
    return size_t(queued) + unsent_.size();
  }

  void discard_unsent() override {
    if (restored_) return;
    unsent_.clear();
    // A serial port's driver drops what it holds (the UART's own FIFO is out
    // of reach); a pty passes the flush on to the program at its other end.
    if (is_tty_) tcflush(out_, TCOFLUSH);
  }

  void restore() override {
    if (restored_) return;
    // Let the last bytes leave before the settings change, with a bound.
    for (int i = 0; i < 200 && !hung_up_ && output_pending() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A pty's queue cannot be seen from this end (TIOCOUTQ reads 0), and the
    // program on the other end (telnetd, a terminal program) may stop reading
    // as soon as this one has gone: give it a moment to take the last bytes.
    if (is_tty_ && !has_modem_lines_ && !hung_up_) {
      int64_t wait_ns = last_write_ns_ + pty_linger_ns - monotonic_ns();
      if (wait_ns > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(wait_ns));
    }
    if (session_terminal_ && !hung_up_) wait_for_quiet();
    restored_ = true;
    drop_line_record(record_slot_);
    if (is_tty_) tcsetattr(in_, session_terminal_ ? TCSAFLUSH : TCSANOW, &saved_);
    put_flags_back(in_, in_flags_);
    if (out_ != in_) put_flags_back(out_, out_flags_);
    if (owns_) {
      flock(in_, LOCK_UN);
      ::close(in_);
      if (out_ != in_) ::close(out_);
    }
  }

 private:
  void send_unsent() {
    size_t at = 0;
    while (at < unsent_.size() && !restored_) {
      ssize_t put = ::write(out_, unsent_.data() + at, unsent_.size() - at);
      if (put > 0) {
        at += size_t(put);
        last_write_ns_ = monotonic_ns();
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == EAGAIN) break; // the host's queue is full
      hung_up_ = true; // gone: what waits is lost with the line
      at = unsent_.size();
    }
    unsent_.erase(unsent_.begin(), unsent_.begin() + long(at));
  }

  // The far end's transfer program may still be at its end (a receiver
  // repeats its final b_ack a moment later): what it sends belongs to the
  // protocol, not to the shell, which would read it as typed, and a last line
  // written while that program still reads the line would be lost to it.  So
  // the line is read, and what comes dropped, until it has been quiet a while.
  void wait_for_quiet() {
    const int64_t give_up = monotonic_ns() + quiet_bound_ns;
    uint8_t dropped[256];
    for (int64_t now = monotonic_ns(); now < give_up; now = monotonic_ns()) {
      const int64_t quiet_left = last_read_ns_ + quiet_before_giving_back_ns - now;
      if (quiet_left <= 0) return;
      pollfd ready{in_, POLLIN, 0};
      ::poll(&ready, 1, int(std::min(quiet_left, give_up - now) / 1'000'000) + 1);
      const ssize_t got = ::read(in_, dropped, sizeof dropped);
      if (got > 0) last_read_ns_ = monotonic_ns();
      else if (got == 0 || (errno != EAGAIN && errno != EINTR)) return; // hung up
    }
  }

  static void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }
  static void put_flags_back(int fd, int flags) {
    if (flags != -1) fcntl(fd, F_SETFL, flags);
  }

  int in_, out_;
  std::vector<uint8_t> unsent_;
  bool owns_;
  bool is_tty_ = false;
  bool is_socket_ = false;
  bool has_modem_lines_ = false;
  // A cable of TX, RX and ground only: no DCD to read, the line is up while
  // the device is there.
  bool three_wire_ = false;
  bool session_terminal_ = false; // the program's controlling terminal

  bool hung_up_ = false;
  bool restored_ = false;
  int record_slot_ = -1;
  int in_flags_ = -1, out_flags_ = -1;
  termios saved_{};
  int64_t last_write_ns_ = -pty_linger_ns; // when bytes last went out
  int64_t last_read_ns_ = 0;                // a session's terminal: when bytes last came in
};

} // namespace

std::unique_ptr<host_line> open_tty_line(const std::string& path, std::string& error, bool three_wire) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    ::close(fd);
    error = path + " is not a serial device";
    return nullptr;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    error = path + " is in use by another program";
    return nullptr;
  }
  auto line = std::make_unique<fd_line>(fd, fd, true);
  line->set_three_wire(three_wire);
  return line;
}

std::unique_ptr<host_line> open_fd_line(int read_fd, int write_fd, bool owns, std::string& error) {
  struct stat st;
  if (fstat(read_fd, &st) != 0 || fstat(write_fd, &st) != 0) {
    error = "descriptor " + std::to_string(read_fd) + " is not open";
    return nullptr;
  }
  return std::make_unique<fd_line>(read_fd, write_fd, owns);
}
