// The receiving side of a transfer, with recovery of interrupted files.
#pragma once
#include <cstdint>

// On at start; cleared by "/off": protect an existing file, resume a ".BAD".
extern bool recovery_on;
// The receiver's settings as a fresh run finds them (tests).
void receiver_reset();

// name: the name given on the command line, or null; it is taken only for a
// file that no other follows in the same run.  -1 on failure, else the final
// file offset / 1000.  after_a_transfer: this side has just ended a transfer
// of the same batch, and the sender waits for the next 'S' already: there is
// no quiet wait before it.
int16_t receive_file(const char* name, bool after_a_transfer = false);

// What the last receive did with the files on disk, for the run's last
// line.  An empty name means that it did not happen.
constexpr int account_name_room = 288;
struct receive_account {
  bool heard;                         // a b_init came, placed or refused
  uint8_t files_after;                // its count of the files that follow it
  bool announced;                     // an announcement was taken and placed
  char announced_as[account_name_room]; // the name it announced
  char written[account_name_room];    // the complete file, under its name
  uint32_t written_bytes;
  bool replaced;                      // "/off": an older file of that name gave way
  char continued[account_name_room];  // a partial taken up again...
  uint32_t continued_from;            // ...at its length
  char kept_old[account_name_room];   // an earlier partial...
  char kept_as[account_name_room];    // ...moved aside under this name
  char partial[account_name_room];    // a failed receive's data, left for the next one
  uint32_t partial_bytes;
};
extern receive_account last_receive;
