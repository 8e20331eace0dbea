// The sending side of a transfer.
#pragma once
#include <cstdint>

// What a batch tells the sender about the file it is to send; the default
// is a run of one file.
struct send_order {
  // How many files follow this one, capped at 255: the b_init's byte after
  // new_header, which a receiver of one file per run ignores.
  uint8_t files_after = 0;
  // The receiver has just ended a transfer with this side: its next 'S' may
  // come at once, so there is no quiet wait to drop it, and what is still
  // on its way from that transfer's end (the receiver's repeat of its last
  // b_ack under previous_header, the rest of a Ctrl-X burst) is passed over.
  bool after_a_transfer = false;
  uint8_t previous_header = 0;
  // A file refused before the transfer (it cannot be read, it is no plain
  // file, it is too large) still answers the receiver's 'S': with the Ctrl-X
  // burst, so that the receiver ends at once.  Off for a file in the middle
  // of a batch, where the next file's b_init answers that 'S'.
  bool answer_refusal = true;
};

// 0 when the end phase is over, -1 on failure.
int16_t send_file(const char* name, const send_order& order = {});

// How far the last send_file came: a batch goes on after a file refused
// before the transfer or by the receiver (a Ctrl-X burst answering its
// b_init), and ends after any other failure.
enum class send_stage { refused, waiting, announcing, refused_by_receiver, sending };
extern send_stage last_send_stage;
