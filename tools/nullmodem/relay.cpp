#include "tools/nullmodem/relay.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr size_t read_chunk = 4096;
constexpr size_t recent_starts_kept = 4096;
constexpr size_t unpaced_per_wake = 65536;  // then the other way gets its turn

bool is_stalled(const cable& c, const direction& d, int64_t now) { return stalled(d.stall, now - c.start_ns); }

bool budget_left(const cable& c) { return !c.cut_after_bytes || c.taken < *c.cut_after_bytes; }

// Hands the outbox to the receiving end's pty, as far as it takes it.  With
// no program at that end the bytes are lost, as on a real line.
void flush_outbox(direction& d) {
  if (d.outbox.empty()) return;
  if (!end_has_listener(*d.to)) {
    d.stats->unheard += d.outbox.size() - d.outbox_done;
  } else {
    while (d.outbox_done < d.outbox.size()) {
      ssize_t n = write(d.to->master, d.outbox.data() + d.outbox_done, d.outbox.size() - d.outbox_done);
      if (n > 0) {
        d.outbox_done += static_cast<size_t>(n);
        d.stats->delivered += static_cast<uint64_t>(n);
        d.to->last_delivery_ns = now_ns();
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;  // the pty is full: the rest waits for POLLOUT
      } else {
        d.stats->unheard += d.outbox.size() - d.outbox_done;
        break;
      }
    }
  }
  d.outbox.clear();
  d.outbox_done = 0;
}

// Moves the bytes that have crossed the line by now into the outbox, damaged
// as the faults say.
void arrive(cable& c, direction& d, int64_t now) {
  while (!d.flight.empty() && d.flight.front().arrives_at <= now) {
    in_flight byte = d.flight.front();
    d.flight.pop_front();
    ++c.crossed;
    int64_t since_start = byte.arrives_at - c.start_ns;
    if (d.stats->first_ns < 0) d.stats->first_ns = since_start;
    d.stats->last_ns = since_start;
    if (cross_line(d.faults, byte.byte, d.stats->bits_flipped)) {
      d.outbox.push_back(byte.byte);
    } else {
      ++d.stats->dropped;
    }
  }
}

// The sending end flushed its output: of what the line has not begun, all
// but the first `kept` bytes are no more (the byte on the wire, and those
// already begun, go on).
void flush_not_begun(cable& c, direction& d, int64_t now, size_t kept) {
  uint64_t tail = 0;
  for (int64_t start : d.recent_starts)
    if (start >= d.from->last_delivery_ns && start <= now) ++tail;
  ++d.stats->flushes;
  d.stats->flush_tail_total += tail;
  d.stats->flush_tail_max = std::max(d.stats->flush_tail_max, tail);
  size_t not_begun = 0;
  for (auto byte = d.flight.rbegin(); byte != d.flight.rend() && byte->arrives_at - d.line.byte_ns > now; ++byte)
    ++not_begun;
  size_t dropped = not_begun > kept ? not_begun - kept : 0;
  d.flight.resize(d.flight.size() - dropped);
  for (size_t i = 0; i < dropped && !d.recent_starts.empty(); ++i) d.recent_starts.pop_back();
  d.line.free_at = d.flight.empty() ? std::min(d.line.free_at, now) : d.flight.back().arrives_at;
  d.stats->bytes -= dropped;
  d.stats->flushed += dropped;
  d.stats->flush_drops.push_back(dropped);
  c.taken -= dropped;
}

// How many bytes may be taken from the sending end now: a cable that reads
// ahead takes what the line can start within its read-ahead, one that keeps
// what it read takes all that comes, up to its hold.
size_t room_to_take(const cable& c, const direction& d, int64_t now) {
  if (!d.outbox.empty()) return 0;  // the receiving end is full: back up into the sender's pty
  size_t room = 0;
  if (c.kind == cable_kind::flush) {
    const int64_t ahead = static_cast<int64_t>(read_ahead_bytes) * d.line.byte_ns;
    room = line_room(d.line, now, read_chunk, ahead);
  } else {
    room = d.flight.size() < keeping_hold_bytes ? std::min(read_chunk, keeping_hold_bytes - d.flight.size()) : 0;
  }
  if (c.cut_after_bytes) room = static_cast<size_t>(std::min<uint64_t>(room, *c.cut_after_bytes - c.taken));
  return room;
}

// Reads what the sending end wrote, at most room bytes, into buffer; returns
// the count, 0 for none now, -1 when no program has the end open.  In
// packet mode each read brings a status byte first: data, or a notice (a
// flush) with nothing after it.  With no room a read of the status byte
// alone still takes a notice, and leaves data where it is.
ssize_t read_end(cable& c, direction& d, int64_t now, uint8_t* buffer, size_t room) {
  pty_end& from = *d.from;
  ssize_t n = 0;
  if (!hears_flushes(c.kind)) {
    if (room == 0) return 0;
    n = read(from.master, buffer, room);
    if (n > 0) return n;
  } else {
    uint8_t packet[read_chunk + 1];
    for (int notices = 0; notices < 4; ++notices) {
      n = read(from.master, packet, room + 1);
      if (n <= 0 || packet[0] == TIOCPKT_DATA) break;
      if (packet[0] & TIOCPKT_FLUSHWRITE) flush_not_begun(c, d, now, kept_at_flush(c.kind));
    }
    if (n > 0 && packet[0] != TIOCPKT_DATA) return 0;
    if (n > 0) {
      std::copy(packet + 1, packet + n, buffer);
      return n - 1;
    }
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}

// Takes from the sending end what room_to_take allows; returns the count.
size_t take(cable& c, direction& d, int64_t now) {
  pty_end& from = *d.from;
  if (from.master < 0) return 0;
  if (from.read_hung) {
    if (now < from.retry_read_at) return 0;
    from.read_hung = false;
  }
  uint8_t buffer[read_chunk];
  ssize_t n = read_end(c, d, now, buffer, room_to_take(c, d, now));
  if (n < 0) {
    // EIO (or end of file): no program has the slave open.  Keep the master
    // and look again a little later instead of polling a hang-up in a loop.
    from.read_hung = true;
    from.retry_read_at = now + hung_retry_ns;
    return 0;
  }
  for (ssize_t i = 0; i < n; ++i) {
    d.flight.push_back({buffer[i], put_on_line(d.line, now)});
    d.recent_starts.push_back(d.flight.back().arrives_at - d.line.byte_ns);
    if (d.recent_starts.size() > recent_starts_kept) d.recent_starts.pop_front();
  }
  c.taken += static_cast<uint64_t>(n);
  d.stats->bytes += static_cast<uint64_t>(n);
  d.stats->held_max = std::max<uint64_t>(d.stats->held_max, d.flight.size());
  return static_cast<size_t>(n);
}

// A held line carried nothing meanwhile: what was in flight goes on from
// the moment it is let go, at the line's pace.
void resume_after_stall(direction& d, int64_t now) {
  int64_t at = now;
  for (in_flight& byte : d.flight) {
    at = std::max(byte.arrives_at, at + d.line.byte_ns);
    byte.arrives_at = at;
  }
  if (!d.flight.empty()) d.line.free_at = std::max(d.line.free_at, d.flight.back().arrives_at);
}

void service(cable& c, direction& d, int64_t now) {
  if (is_stalled(c, d, now)) {
    d.held = true;
    return;
  }
  if (d.held) {
    d.held = false;
    resume_after_stall(d, now);
  }
  size_t moved = 0;
  for (;;) {
    arrive(c, d, now);
    flush_outbox(d);
    size_t taken = take(c, d, now);
    moved += taken;
    // A paced line has taken what it may; an unpaced one goes on while
    // there is input, up to a share per wake-up.
    if (taken == 0 || d.line.byte_ns > 0 || moved >= unpaced_per_wake) break;
  }
}

// When to hand over the next arrivals: on a grid of batch intervals shared
// by both directions, so that a busy cable wakes about once an interval
// however fast the line, but no later than the last byte in flight, so that
// the end of a burst (a whole short frame) is handed over as it arrives.
int64_t handover_time(const direction& d) {
  int64_t first = d.flight.front().arrives_at;
  int64_t tick = first + (batch_ns - first % batch_ns) % batch_ns;
  return std::min(tick, d.flight.back().arrives_at);
}

int end_index(const cable& c, const pty_end* end) { return end == &c.ends[0] ? 0 : 1; }

// Sleeps until something the cable waits for may have happened.
void wait_for_work(cable& c, int64_t now, const sigset_t* wait_mask) {
  pollfd fds[2];
  for (int i = 0; i < 2; ++i) fds[i] = {c.ends[i].master, 0, 0};
  int64_t wake = INT64_MAX;
  auto wake_by = [&wake](int64_t at) { wake = std::min(wake, at); };

  if (c.cut_at >= 0) wake_by(c.cut_at);
  for (direction& d : c.lines) {
    int64_t change = next_stall_change(d.stall, now - c.start_ns);
    if (change >= 0) wake_by(c.start_ns + change);
    if (is_stalled(c, d, now)) continue;
    // A flush notice is taken at once, whatever the line is doing.
    if (!d.from->read_hung && hears_flushes(c.kind)) fds[end_index(c, d.from)].events |= POLLPRI;
    if (!d.flight.empty()) wake_by(handover_time(d));
    if (!d.outbox.empty()) {
      fds[end_index(c, d.to)].events |= POLLOUT;
    } else if (d.from->read_hung) {
      wake_by(d.from->retry_read_at);
    } else if (!budget_left(c)) {
      // Only the bytes in flight are left to arrive.
    } else if (d.flight.empty() || (c.kind != cable_kind::flush && d.flight.size() < keeping_hold_bytes)) {
      // An idle line takes a byte as soon as it is written, and so does a
      // cable that keeps what it read while it has room.
      fds[end_index(c, d.from)].events |= POLLIN;
    }
    // A busy line that reads ahead takes its next bytes at its next hand-over.
  }
  // poll reports a hang-up even for an fd asked for nothing: leave such out.
  for (pollfd& fd : fds) {
    if (fd.events == 0) fd.fd = -1;
  }

  timespec timeout;
  timespec* timeout_pointer = nullptr;
  if (wake != INT64_MAX) {
    int64_t left = std::max<int64_t>(0, wake - now_ns());
    timeout = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    timeout_pointer = &timeout;
  }
  ppoll(fds, 2, timeout_pointer, wait_mask);
}

}  // namespace

void connect_lines(cable& c) {
  c.lines[0].from = &c.ends[0];
  c.lines[0].to = &c.ends[1];
  c.lines[0].stats = &c.stats.a_to_b;
  c.lines[1].from = &c.ends[1];
  c.lines[1].to = &c.ends[0];
  c.lines[1].stats = &c.stats.b_to_a;
}

void cut_cable(cable& c, const char* reason, int64_t now) {
  if (c.cut) return;
  for (direction& d : c.lines) {
    flush_outbox(d);  // what has already arrived is the receiver's
    d.flight.clear();
    d.outbox.clear();
    d.outbox_done = 0;
  }
  for (pty_end& end : c.ends) hang_up_end(end);
  c.cut = true;
  c.stats.cut_reason = reason;
  c.stats.cut_ns = now - c.start_ns;
}

void run_cable(cable& c, const volatile std::sig_atomic_t* stop, const sigset_t* wait_mask) {
  while (*stop == 0) {
    int64_t now = now_ns();
    if (!c.cut && c.cut_at >= 0 && now >= c.cut_at) cut_cable(c, "seconds", now);
    if (!c.cut) {
      for (direction& d : c.lines) service(c, d, now);
      if (c.cut_after_bytes && c.crossed >= *c.cut_after_bytes) cut_cable(c, "bytes", now);
    }
    if (c.cut) {
      ppoll(nullptr, 0, nullptr, wait_mask);  // a pulled cable only waits for its end
    } else {
      wait_for_work(c, now, wait_mask);
    }
  }
}
