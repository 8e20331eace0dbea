// The receiver under test against a scripted sender on COM1 of the virtual
// PC with a fake clock, in a fresh temporary directory that is the current
// directory.
//
// The sender reads what the receiver puts on the line ('S', frames under the
// current header byte, CAN bytes) and answers from the receiving thread, so
// every answer comes after the receiver's last byte (after the flush that
// send_frame makes before a frame's check).  Its bytes are stored into the
// receive ring on the program's own thread, as rx_interrupt stores them
// (dropped, with a b_xoff asked for, while xoff_sent is set): at once, or
// when the fake clock reaches their time.  So every run goes the same way,
// whatever the host's threads do.  By default it behaves as a
// sender that follows the protocol: b_init on 'S' under header byte 22; on
// the b_ack the whole data stream from ack_offset in blocks, then b_end; on a
// b_nak, b_return and the stream again from nak_offset.  Tests change any of
// these through the hooks.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/frames.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_line.h"
#include "tests/support/scripted_keys.h"

struct status_field;

using bytes = std::vector<uint8_t>;

// --- building what a sender sends --------------------------------------------
bytes frame_of(uint8_t header, uint8_t type, const bytes& fields);
bytes init_frame(uint8_t header, const std::string& name, uint32_t size, uint8_t new_header,
                 uint32_t time = 1700000000, uint8_t files_after = 0);
bytes data_frame(uint8_t header, uint32_t offset, uint16_t crc);
bytes end_frame(uint8_t header, uint16_t crc);
bytes return_frame(uint8_t header, uint32_t offset);
bytes header_frame(uint8_t header);
// Data bytes as they travel, header bytes as b_header; crc runs on.
bytes stream_of(uint8_t header, const bytes& data, uint16_t& crc);
// One block: its data as it travels, then b_data with end_offset and the
// running crc (which runs on).
bytes block_of(uint8_t header, const bytes& data, uint32_t end_offset, uint16_t& crc);
// content[from..) in blocks closed by b_data (crc from 0), then b_end.
bytes blocks_of(uint8_t header, const bytes& content, uint32_t from, uint32_t block_size = 1024,
                bool with_end = true);
uint16_t crc_of(const bytes& data);
bytes part(const bytes& b, size_t from, size_t to); // b[from..to)
bytes letters(size_t n, size_t seed = 0); // file contents without byte 22 or the data header
bytes operator+(bytes a, const bytes& b);

// A frame the receiver sent.
struct sent_frame {
  int16_t type;
  bytes raw;
  bool good;
  uint32_t offset() const { return read_le32(raw.data() + 2); }
};

struct announcement {
  std::string name = "REPORT.TXT";
  uint32_t time = 1700000000;
  uint8_t new_header = 0x9C; // never among letters()
  int64_t size = -1;         // -1: the content's size
  uint8_t files_after = 0;   // files of the batch that follow this one
};

// Whether the current directory's file system keeps notes (extended attributes).
bool notes_kept_here();

// A fresh temporary directory, removed with everything in it.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  std::string path;
};

class receiver_rig {
 public:
  // In a fresh directory, or in `in_dir` (several runs on one directory).
  explicit receiver_rig(const std::string& in_dir = "");
  ~receiver_rig();

  // --- the sender's script -------------------------------------------------
  announcement announced;
  bytes content = letters(3000); // the file the sender has
  uint32_t block_size = 1024;
  // Feed the stream at about 9 kB/s instead of at once (large files).
  bool paced = false;
  // On each 'S' (count from 1); default: the b_init under header byte 22.
  std::function<void(int count)> on_start;
  // After each whole frame; return true when handled (no default answer).
  std::function<bool(const sent_frame&)> on_frame;
  // What follows the b_ack of the b_init; default blocks_of(content, ack_offset).
  std::function<bytes(uint32_t ack_offset)> stream_after_ack;
  // What answers a b_nak in the data phase; default b_return + blocks from it.
  std::function<bytes(uint32_t nak_offset, int nak_count)> answer_nak;

  int16_t run(const char* given_name = nullptr);

  // Bytes from the sender: now (or paced), or after some ticks.
  void feed(const bytes& b);
  void feed_after(int64_t ticks, const bytes& b);
  // Into the receive ring now, as rx_interrupt would store them.
  void inject(const bytes& b);
  bytes init_bytes() const; // the b_init of `announced` under header byte 22

  // --- what the receiver did -------------------------------------------------
  std::vector<sent_frame> frames;
  std::vector<int16_t> sequence; // frame types and 'S' in the order sent
  int starts = 0;                // 'S' bytes
  int cans = 0;                  // CAN bytes outside frames
  uint8_t header = first_header_byte; // the sender's header byte now
  bool in_data_phase = false;

  int count(int16_t type) const;
  std::vector<uint32_t> offsets(int16_t type) const;
  std::string field(const status_field& f); // trailing blanks dropped
  std::string text_at(int row, int column, int width);
  void press(uint16_t key);
  // The key pressed when the clock has moved on that many ticks (in the
  // middle of a wait); gives that moment.
  int64_t press_after(int64_t ticks, uint16_t key);
  memory_line& line();
  int64_t now_ns();
  std::string message(); // field_message, without the recovery text
  bool recovery_shown();  // "** possible recovery **" at the end of field_message

  // --- the directory -----------------------------------------------------------
  std::string dir;
  void make_file(const std::string& name, const bytes& b);
  bytes file(const std::string& name) const;
  bool exists(const std::string& name) const;
  std::vector<std::string> names() const; // sorted directory listing

 private:
  struct timed_input {
    int64_t due_ns;
    bytes data;
  };
  class scripted_clock : public fake_clock {
   public:
    void advance(int64_t ns) override;
    receiver_rig* rig = nullptr;
  };
  void deliver_due();
  void on_byte(uint8_t b);
  void frame_done();
  void default_answer(const sent_frame& f);
  scripted_clock clock_;
  scripted_keys* keys_ = nullptr;
  memory_line* line_ = nullptr;
  std::vector<timed_input> scheduled_;
  bytes pending_;
  std::string old_dir_;
  std::unique_ptr<temp_dir> own_dir_;
  int naks_in_data_ = 0;
};
