/*
 * Plays the receiver to send_file over an in-memory line, timed by the rig's own machine clock.
 * Each byte sent reaches on_byte, which sorts it into frames and file data; frame_done then brings
 * blocks, file_held and offset_held up to date before the test's on_frame sees the frame, and
 * default_answer replies unless that hook returns true. Replies go back into the same line, at
 * once or at a later tick.
 */
#include "tests/sender/sender_rig.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/host_terminal.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "serial/serial_line.h"
#include "transfer/send_file.h"

namespace {

// Bytes on the line of each frame type, check included; 0 for no frame.
size_t wire_length(uint8_t type) {
  switch (type) {
  case b_return: return 8;
  case b_init: return 28;
  case b_end: return 6;
  case b_header: return 5;
  case b_data: return 10;
  case b_ack: return 8;
  case b_xon: return 5;
  case b_xoff: return 8;
  case b_nak: return 8;
  default: return 0;
  }
}

// Starts from 0 and runs over the header byte too; frames carry the result high byte first.
uint16_t crc_of(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = frame_crc(crc, p[i]);
  return crc;
}

} // namespace

sender_rig::sender_rig(uint32_t bps) {
  // A fresh program's figures, also when one test runs several rigs.
  error_count = 0;
  start_time = 0;
  screen_init(screen);
  select_port(0);
  prepare_line(0);
  start_line();
  line_bps = bps;
  line().on_sent = [this](uint8_t b) { on_byte(b); };

  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/kestrel_sender_XXXXXX";
  dir_ = mkdtemp(pattern);
}

sender_rig::~sender_rig() {
  close_line();
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string sender_rig::make_file(const std::string& name, const bytes& content) {
  std::string path = dir_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // sender opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                              std::streamsize(content.size()));
  file_content_ = content;
  return path;
}

int16_t sender_rig::run(const std::string& path) {
  // The sender waits for more than 18 silent ticks before it listens.
  answer_at(25, start_bytes);
  return send_file(path.c_str());
}

// Uses the header in force at the time of the call. A b_xon carries the header's complement
// instead of an offset: 0x41 gives 0xBF.
bytes sender_rig::frame(int16_t type, uint32_t offset) const {
  bytes raw = {header, uint8_t(type)};
  if (type == b_xon) {
    raw.push_back(uint8_t(256 - header));
  } else {
    raw.resize(6);
    write_le32(raw.data() + 2, offset);
  }
  uint16_t check = crc_of(raw.data(), raw.size());
  raw.push_back(uint8_t(check >> 8));
  raw.push_back(uint8_t(check));
  return raw;
}

void sender_rig::answer(int16_t type, uint32_t offset) { line().feed(frame(type, offset)); }
void sender_rig::answer_xon() { line().feed(frame(b_xon, 0)); }
void sender_rig::answer_at(int64_t ticks_from_now, const bytes& raw) {
  line().feed_at(now_ns() + ticks_from_now * tick_ns, raw);
}

void sender_rig::on_byte(uint8_t byte) {
  // Counted first, so a frame's sent_end lies one past its last byte and sent_end minus its length
  // is where it began.
  ++bytes_sent_;
  if (!pending_frame_.empty()) {
    pending_frame_.push_back(byte);
    // An unknown type ends the frame after two bytes; it is recorded as not good and reaches
    // neither the hooks nor the file data.
    if (pending_frame_.size() == 2 && wire_length(byte) == 0) {
      frames.push_back({int16_t(byte), pending_frame_, false, bytes_sent_});
      pending_frame_.clear();
    } else if (pending_frame_.size() >= 2 && pending_frame_.size() == wire_length(pending_frame_[1])) {
      frame_done();
    }
    return;
  }
  if (byte == header)
    pending_frame_.push_back(byte);
  else
    data_byte(byte);
}

void sender_rig::data_byte(uint8_t byte) {
  // Taken before the byte is added, so on_data sees 0 for a block's first byte, while data_bytes
  // already includes it. offset_held still marks the block's start.
  const uint32_t index = uint32_t(block_data_.size());
  block_data_.push_back(byte);
  crc_held_ = frame_crc(crc_held_, byte);
  ++data_bytes;
  if (on_data) on_data(index);
}

void sender_rig::frame_done() {
  const size_t n = pending_frame_.size();
  wire_frame f{int16_t(pending_frame_[1]), pending_frame_, false, bytes_sent_};
  f.good = crc_of(f.raw.data(), n - 2) == (f.raw[n - 2] << 8 | f.raw[n - 1]);
  pending_frame_.clear();
  frames.push_back(f);

  // A b_header stands for one data byte equal to the header, so it counts and is indexed like a
  // plain one.
  if (f.type == b_header) data_byte(header);
  if (f.type == b_data) {
    // A b_data names the offset where its block ends: 512 bytes from 0 give 512. crc_held_ is not
    // reset here; it runs on across blocks until a b_return.
    blocks.push_back({uint32_t(block_data_.size()), f.offset(), f.data_crc(),
                      uint32_t(offset_held + block_data_.size()), crc_held_,
                      field(field_block)});
    if (file_held.size() < offset_held) file_held.resize(offset_held);
    // Drops what a resend replaces: with 1300 bytes held and a b_return to 512, only the first 512
    // stay ahead of the new block.
    file_held.resize(offset_held);
    file_held.insert(file_held.end(), block_data_.begin(), block_data_.end());
    offset_held += uint32_t(block_data_.size());
    block_data_.clear();
  }
  if (f.type == b_return) {
    block_data_.clear();
    crc_held_ = 0;
    offset_held = f.offset();
  }
  if (on_frame && on_frame(f)) return;
  default_answer(f);
}

void sender_rig::default_answer(const wire_frame& f) {
  if (f.type == b_init) {
    // Must come before the header changes, or the b_ack would already carry the new one.
    answer(b_ack, init_ack);
    header = f.raw[20]; // new_header
    offset_held = init_ack;
    // A resumed transfer starts with the part already held: an init_ack of 50000 takes the first
    // 50000 bytes from the last make_file.
    file_held.assign(file_content_.begin(),
                     file_content_.begin() + long(std::min<size_t>(init_ack, file_content_.size())));
  }
  if (f.type == b_end) answer(b_ack, offset_held);
}

int sender_rig::count(int16_t type) const {
  return int(std::count_if(frames.begin(), frames.end(), [type](const wire_frame& f) { return f.type == type; }));
}

// Also true when no block was closed.
bool sender_rig::blocks_consistent() const {
  return std::all_of(blocks.begin(), blocks.end(), [](const block_seen& b) {
    return b.data_offset == b.offset_held && b.data_crc == b.crc_held;
  });
}

std::vector<uint32_t> sender_rig::block_sizes() const {
  std::vector<uint32_t> sizes;
  for (const block_seen& b : blocks) sizes.push_back(b.size);
  return sizes;
}

std::string sender_rig::field(const status_field& f) {
  std::string text;
  // A text cell is two bytes, character first: row 1, column 5 is read at (80 + 5) * 2 = 170.
  for (int c = f.column; c < f.column + f.width && c < 80; ++c)
    text += char(video_read_byte(0xB800, uint16_t((f.row * 80 + c) * 2)));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string sender_rig::message() { return field(field_message); }
void sender_rig::press(uint16_t key) { keyboard_push(key); }

int64_t sender_rig::press_after(int64_t ticks, uint16_t key) {
  const int64_t at = now_ns() + ticks * tick_ns;
  machine_.press_at(at, key);
  return at;
}
int64_t sender_rig::now_ns() { return machine_.clock.now_ns(); }
memory_line& sender_rig::line() { return machine_.line(1); }

bytes letters(size_t n) {
  bytes b(n);
  // The i / 26 term shifts each run of 26 by one letter (index 0 is A, 26 is B), so misplaced data
  // shows.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t('A' + (i * 7 + i / 26) % 26);
  return b;
}

bytes all_values(size_t n) {
  bytes b(n);
  // 37 is odd, so each 256-byte stretch from a multiple of 256 holds every value once, the header
  // byte included.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 37 + i / 256);
  return b;
}
