#include "platform/line_tcp.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/line_tty.h"

namespace {

constexpr int socket_queue_bytes = 16384; // the kernel doubles it for its bookkeeping

// Split "HOST:PORT" at the last colon; "[v6]:PORT" loses its brackets.
bool split_host_port(const std::string& where, std::string& host, std::string& port) {
  auto colon = where.rfind(':');
  if (colon == std::string::npos) {
    host.clear();
    port = where;
  } else {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
}

// A port number the resolver would take modulo 65536 (99999 is 34463) is
// named as wrong instead; 0 would be any free port.
bool port_in_range(const std::string& port, const std::string& what, std::string& error) {
  const size_t digits = port.find_first_not_of('0');
  if (digits != std::string::npos && port.size() - digits <= 5 && std::stoul(port) <= 65535) return true;
  error = what + ": port " + port + " is not a port number (1 to 65535)";
  return false;
}

addrinfo* resolve(const std::string& host, const std::string& port, bool passive, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  int r = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (r != 0) {
    error = "cannot resolve " + (host.empty() ? std::string("localhost") : host) + ": " + gai_strerror(r);
    return nullptr;
  }
  return found;
}

// Wait until fd is ready for events, checking for a stop every 100 ms;
// false (errno EINTR) when the run is to end.
bool wait_interruptibly(int fd, short events) {
  for (;;) {
    if (line_wait_interrupted()) {
      errno = EINTR;
      return false;
    }
    pollfd p{fd, events, 0};
    if (poll(&p, 1, 100) != 0) return true; // ready, or an error the caller sees
  }
}

// connect(), but interruptible: non-blocking, then waited for.
int connect_interruptibly(int fd, const sockaddr* address, socklen_t length) {
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r = connect(fd, address, length);
  if (r != 0 && errno == EINPROGRESS) {
    if (!wait_interruptibly(fd, POLLOUT)) {
      fcntl(fd, F_SETFL, flags);
      errno = EINTR;
      return -1;
    }
    int failure = 0;
    socklen_t size = sizeof failure;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &size);
    errno = failure;
    r = failure ? -1 : 0;
  }
  int saved_errno = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved_errno;
  return r;
}

// A pause (b_xoff) stops the sender, not what the sockets already hold: the
// window this end offers is kept to a few blocks' worth, set before the
// connection is made (an accepted socket takes the listener's).  The
// sender's own queue is bounded by the UART (unsent bytes only; what is
// sent and not yet acknowledged is already in the peer's window).
void keep_queues_small(int fd) {
  const int bytes = socket_queue_bytes;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

std::unique_ptr<host_line> line_on_socket(int fd, std::string& error) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on); // frames are small and answered
  return open_fd_line(fd, fd, true, error);
}

} // namespace

std::unique_ptr<host_line> open_tcp_line(const std::string& where, std::string& error) {
  std::string host, port;
  if (!split_host_port(where, host, port) || host.empty()) {
    error = "tcp:" + where + ": expected tcp:HOST:PORT";
    return nullptr;
  }
  if (!port_in_range(port, "tcp:" + where, error)) return nullptr;
  addrinfo* found = resolve(host, port, false, error);
  if (!found) return nullptr;
  int fd = -1;
  for (addrinfo* a = found; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd < 0) continue;
    keep_queues_small(fd);
    if (connect_interruptibly(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    const bool interrupted = errno == EINTR;
    error = interrupted ? "interrupted" : "cannot connect to " + where + ": " + std::strerror(errno);
    close(fd);
    fd = -1;
    if (interrupted) break;
  }
  freeaddrinfo(found);
  if (fd < 0) return nullptr;
  return line_on_socket(fd, error);
}

std::unique_ptr<host_line> open_tcp_listen_line(const std::string& where, std::string& error) {
  std::string host, port;
  if (!split_host_port(where, host, port)) {
    error = "tcp-listen:" + where + ": expected tcp-listen:[ADDR:]PORT";
    return nullptr;
  }
  if (!port_in_range(port, "tcp-listen:" + where, error)) return nullptr;
  if (host.empty()) host = "127.0.0.1";
  addrinfo* found = resolve(host, port, true, error);
  if (!found) return nullptr;
  int listener = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
  int on = 1;
  if (listener >= 0) {
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    keep_queues_small(listener);
  }
  if (listener < 0 || bind(listener, found->ai_addr, found->ai_addrlen) != 0 || listen(listener, 1) != 0) {
    error = "cannot listen on " + where + ": " + std::strerror(errno);
    if (listener >= 0) close(listener);
    freeaddrinfo(found);
    return nullptr;
  }
  freeaddrinfo(found);
  fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK); // a caller that gives up leaves no wait
  std::string notice = "Waiting for a caller on " + host + ":" + port;
  line_wait_notice(notice.c_str());
  int fd = -1;
  bool interrupted = false;
  do {
    interrupted = !wait_interruptibly(listener, POLLIN);
    if (!interrupted) fd = accept(listener, nullptr, nullptr);
  } while (!interrupted && fd < 0 && (errno == EINTR || errno == EAGAIN));
  line_wait_notice("");
  close(listener); // one caller only
  if (interrupted) {
    error = "interrupted";
    return nullptr;
  }
  if (fd < 0) {
    error = "no caller on " + where + ": " + std::strerror(errno);
    return nullptr;
  }
  return line_on_socket(fd, error);
}
