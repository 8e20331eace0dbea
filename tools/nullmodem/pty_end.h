// One end of the cable: a pty whose master the cable keeps and whose slave a
// program opens through a link at the path it was given.
//
// A pty master sees a hang-up (POLLHUP, reads fail with EIO) whenever no
// program has the slave open.  The cable keeps the master through that, so a
// program can close its end and open it again: reading is retried after a
// short sleep, and bytes that arrive while nobody listens are lost, as on a
// real line.  Closing the master is what pulls the cable: the program's reads
// then end.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct pty_end {
  std::string link_path;
  std::string slave_path;
  int master = -1;
  bool linked = false;
  bool read_hung = false;         // the last read found no program at the other side
  int64_t retry_read_at = 0;      // when to try reading again after a hang-up
  int64_t last_delivery_ns = -1;  // when the cable last handed this end bytes
};

constexpr int64_t hung_retry_ns = 20'000'000;

// Opens the pty (master non-blocking, in packet mode when packet_mode is set)
// and sets its slave raw, 8N1, receiver on, no flow control, at the speed bps
// (0 leaves the speed as it is).
bool open_pty_end(pty_end& end, uint32_t bps, bool packet_mode, std::string& error);

// Puts a link to the slave at end.link_path.  A link already there (say from
// an earlier cable) is replaced; anything else there is left alone and is an error.
bool link_pty_end(pty_end& end, std::string& error);

// False while no program has the slave open.
bool end_has_listener(const pty_end& end);

// Waits a little for the program to read what was handed to it, then closes
// the master, so that the program sees its line go away.
void hang_up_end(pty_end& end);

// Removes the link if it still points at this end's slave.
void unlink_pty_end(pty_end& end);
