#include "tools/nullmodem/pty_end.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "tools/nullmodem/line_speed.h"

namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

void sleep_ms(int ms) {
  timespec pause{0, ms * 1'000'000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

bool open_pty_end(pty_end& end, uint32_t bps, bool packet_mode, std::string& error) {
  end.master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (end.master < 0) {
    error = system_error("cannot open a pseudo-terminal");
    return false;
  }
  fcntl(end.master, F_SETFD, FD_CLOEXEC);
  const char* slave = nullptr;
  if (grantpt(end.master) != 0 || unlockpt(end.master) != 0 || (slave = ptsname(end.master)) == nullptr) {
    error = system_error("cannot prepare a pseudo-terminal");
    return false;
  }
  end.slave_path = slave;
  // Packet mode: a flush of the program's output (tcflush) comes to the
  // cable as a notice among what it reads.
  int packet = 1;
  if (packet_mode && ioctl(end.master, TIOCPKT, &packet) != 0) {
    error = system_error("cannot put " + end.slave_path + " in packet mode");
    return false;
  }

  // The slave's settings live as long as the master does, so setting them
  // once here is what every program that opens the end later finds.
  int fd = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = system_error("cannot open " + end.slave_path);
    return false;
  }
  termios settings;
  bool ok = tcgetattr(fd, &settings) == 0;
  if (ok) {
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    speed_t speed;
    if (bps != 0 && speed_constant(bps, speed)) {
      cfsetispeed(&settings, speed);
      cfsetospeed(&settings, speed);
    }
    ok = tcsetattr(fd, TCSANOW, &settings) == 0;
  }
  if (!ok) error = system_error("cannot set " + end.slave_path + " raw");
  // Closing leaves the end hung up until a program opens it, like every
  // later moment when nobody has it open.
  close(fd);
  return ok;
}

bool link_pty_end(pty_end& end, std::string& error) {
  struct stat existing;
  if (lstat(end.link_path.c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
    error = end.link_path + " exists and is not a link; not replacing it";
    return false;
  }
  // A new link under a temporary name, then renamed over the path: a program
  // never finds the path missing or half made.
  std::string temporary = end.link_path + ".nullmodem-" + std::to_string(getpid());
  unlink(temporary.c_str());
  if (symlink(end.slave_path.c_str(), temporary.c_str()) != 0) {
    error = system_error("cannot make the link " + end.link_path);
    return false;
  }
  if (rename(temporary.c_str(), end.link_path.c_str()) != 0) {
    error = system_error("cannot make the link " + end.link_path);
    unlink(temporary.c_str());
    return false;
  }
  end.linked = true;
  return true;
}

bool end_has_listener(const pty_end& end) {
  if (end.master < 0) return false;
  pollfd probe{end.master, POLLOUT, 0};
  return poll(&probe, 1, 0) >= 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void hang_up_end(pty_end& end) {
  if (end.master < 0) return;
  // Closing the master discards what the slave has not read yet; a real
  // receiver keeps what its UART already took.  So wait (bounded) until the
  // slave's input is empty twice in a row, as the pty hands bytes over a
  // moment after they are written.
  if (end_has_listener(end)) {
    int fd = open(end.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      int empty_checks = 0;
      for (int waited = 0; waited < 300 && empty_checks < 2; waited += 5) {
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0) break;
        empty_checks = waiting == 0 ? empty_checks + 1 : 0;
        sleep_ms(5);
      }
      close(fd);
    }
  }
  close(end.master);
  end.master = -1;
}

void unlink_pty_end(pty_end& end) {
  if (!end.linked) return;
  char target[4096];
  ssize_t n = readlink(end.link_path.c_str(), target, sizeof target - 1);
  if (n >= 0) {
    target[n] = '\0';
    if (end.slave_path == target) unlink(end.link_path.c_str());
  }
  end.linked = false;
}
