// The sender under test against a scripted receiver on COM1.
//
// The line is paced at 9600 bps on the fake clock: every byte the sender
// writes costs virtual time, and the virtual PC delivers the receiver's
// answers before time moves on, so an answer fed after data byte k is seen
// right after byte k + 1, the same on every run.
//
// The receiver parses what the sender puts on the line (frames under the
// current header byte, b_header as a data byte, everything else as data),
// keeps its own copy of the file, checks every b_data and answers b_init and
// b_end as a plain receiver would.  A test changes its script through the
// hooks.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_line.h"
#include "tests/support/test_machine.h"

struct status_field;
using bytes = std::vector<uint8_t>;

// A frame the sender sent, whole, with its check.
struct wire_frame {
  int16_t type;
  bytes raw;
  bool good; // the check matched
  size_t sent_end; // bytes the sender had sent when the frame was whole
  uint32_t offset() const { return read_le32(raw.data() + 2); } // b_return, b_data
  uint16_t data_crc() const { return read_le16(raw.data() + 6); }
  uint16_t end_crc() const { return read_le16(raw.data() + 2); }
};

// A block as the receiver saw it at its b_data.
struct block_seen {
  uint32_t size;        // data bytes since the last b_data or b_return
  uint32_t data_offset; // as the b_data says
  uint16_t data_crc;
  uint32_t offset_held; // the receiver's own count
  uint16_t crc_held;    // the receiver's own running CRC
  std::string field_block;
};

class sender_rig {
 public:
  explicit sender_rig(uint32_t bps);
  ~sender_rig();

  // A file in the rig's temporary directory; returns its path.
  std::string make_file(const std::string& name, const bytes& content);
  // Feeds start_bytes after the sender's quiet wait, runs send_file.
  int16_t run(const std::string& path);

  // --- the script ---------------------------------------------------------
  bytes start_bytes = {start_byte};
  uint32_t init_ack = 0; // ack_offset of the b_ack for b_init
  // After each data byte; index counts from 0 at each block start.
  std::function<void(uint32_t index)> on_data;
  // After each whole frame; return true when the test has answered it (the
  // default answers to b_init and b_end are then left out).
  std::function<bool(const wire_frame&)> on_frame;

  // Answers under the receiver's current header byte.
  void answer(int16_t type, uint32_t offset); // b_ack, b_nak, b_xoff
  void answer_xon();
  void answer_at(int64_t ticks_from_now, const bytes& raw);
  bytes frame(int16_t type, uint32_t offset) const;

  // --- what was seen ------------------------------------------------------
  std::vector<wire_frame> frames;
  std::vector<block_seen> blocks;
  bytes file_held; // the receiver's copy, from offset 0
  uint32_t offset_held = 0;
  uint32_t data_bytes = 0; // every data byte received, resends included
  uint8_t header = first_header_byte;

  int count(int16_t type) const;
  // Every b_data ended where the receiver's own count ended, with its CRC.
  bool blocks_consistent() const;
  std::vector<uint32_t> block_sizes() const;
  std::string message();
  std::string field(const status_field& f);
  void press(uint16_t key);
  // The key pressed when the clock has moved on that many ticks (in the
  // middle of a wait); gives that moment.
  int64_t press_after(int64_t ticks, uint16_t key);
  int64_t now_ns();
  memory_line& line();

 private:
  void on_byte(uint8_t byte);
  void data_byte(uint8_t byte);
  void frame_done();
  void default_answer(const wire_frame& f);

  test_machine machine_{true};
  std::string dir_;
  bytes file_content_;
  bytes pending_frame_;
  size_t bytes_sent_ = 0;
  bytes block_data_;
  uint16_t crc_held_ = 0;
};

// File contents: letters only (no byte the sender would escape, header 22)
// or every byte value in turn.
bytes letters(size_t n);
bytes all_values(size_t n);
