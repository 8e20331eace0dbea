/*
 * Builds protocol frames byte by byte and plays the sender's side of a transfer against
 * receive_file. Each byte the receiver sends reaches on_byte through the line's on_sent callback,
 * is gathered in pending_, and a whole frame goes through frame_done to the test's hook or
 * default_answer. Answers go back through feed and inject into the receive ring, or wait in
 * scheduled_ until the clock's advance delivers them. A rig resets program globals, boots the
 * machine and changes the current directory, so its lifetime must not overlap another rig's.
 */
#include "tests/receiver/receiver_rig.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/folder_files.h"
#include "platform/host_terminal.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "serial/serial_line.h"
#include "transfer/receive_file.h"

namespace fs = std::filesystem;

// --- frames ------------------------------------------------------------------

uint16_t crc_of(const bytes& data) {
  uint16_t crc = 0;
  for (uint8_t b : data) crc = frame_crc(crc, b);
  return crc;
}

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Nothing is checked here: from <= to <= b.size() must hold.
bytes part(const bytes& b, size_t from, size_t to) {
  return bytes(b.begin() + long(from), b.begin() + long(to));
}

// The check covers the header and type bytes as well as the fields. It goes out high byte first,
// unlike the fields, which are little-endian.
bytes frame_of(uint8_t header, uint8_t type, const bytes& fields) {
  bytes raw = bytes{header, type} + fields;
  const uint16_t check = crc_of(raw);
  raw.push_back(uint8_t(check >> 8));
  raw.push_back(uint8_t(check));
  return raw;
}

namespace {
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
bytes le16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
} // namespace

bytes init_frame(uint8_t header, const std::string& name, uint32_t size, uint8_t new_header,
                 uint32_t time, uint8_t files_after) {
  // The name field is padded with zeros to 14 bytes. A longer name is cut, and one of exactly 14
  // has no terminating zero.
  bytes fields(14, 0);
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 14), fields.begin());
  fields = fields + le32(time) + bytes{new_header, files_after} + le32(size);
  return frame_of(header, uint8_t(b_init), fields);
}

bytes data_frame(uint8_t header, uint32_t offset, uint16_t crc) {
  return frame_of(header, uint8_t(b_data), le32(offset) + le16(crc));
}
bytes end_frame(uint8_t header, uint16_t crc) { return frame_of(header, uint8_t(b_end), le16(crc)); }
bytes return_frame(uint8_t header, uint32_t offset) {
  return frame_of(header, uint8_t(b_return), le32(offset));
}
// The field is the header's two's complement, so 0x9C travels with 0x64 and the header value
// itself does not appear again as the field.
bytes header_frame(uint8_t header) {
  return frame_of(header, uint8_t(b_header), {uint8_t(256 - header)});
}

bytes stream_of(uint8_t header, const bytes& data, uint16_t& crc) {
  bytes out;
  for (uint8_t b : data) {
    if (b == header)
      out = out + header_frame(header);
    else
      out.push_back(b);
    // The CRC takes the data byte itself, once, even when it travels as a five-byte b_header
    // frame; the bytes of that frame do not enter it.
    crc = frame_crc(crc, b);
  }
  return out;
}

bytes block_of(uint8_t header, const bytes& data, uint32_t end_offset, uint16_t& crc) {
  // This must come before data_frame, because it moves crc on to the value that b_data has to
  // carry.
  bytes out = stream_of(header, data, crc);
  return out + data_frame(header, end_offset, crc);
}

// The CRC starts at 0 at `from`, not at the start of the file. With 3000 bytes from 0 in blocks of
// 1024, the b_data offsets are 1024, 2048 and 3000. When `from` is at or past the end there are no
// blocks, only b_end with CRC 0. block_size must not be 0, or the loop would not advance.
bytes blocks_of(uint8_t header, const bytes& content, uint32_t from, uint32_t block_size,
                bool with_end) {
  bytes out;
  uint16_t crc = 0;
  uint32_t at = from;
  while (at < content.size()) {
    const uint32_t n = std::min<uint32_t>(block_size, uint32_t(content.size()) - at);
    out = out + block_of(header, bytes(content.begin() + at, content.begin() + at + n), at + n, crc);
    at += n;
  }
  if (with_end) out = out + end_frame(header, crc);
  return out;
}

bytes letters(size_t n, size_t seed) {
  bytes b(n);
  // Each run of 26 holds every letter once, as 7 and 26 share no factor, and i / 26 shifts the
  // next run: with seed 0, index 0 gives 'A', 1 gives 'H' and 26 gives 'B'. Data written at a
  // wrong offset therefore tends to show in a comparison.
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t('A' + (i * 7 + i / 26 + seed) % 26);
  return b;
}

// --- the rig -------------------------------------------------------------------

namespace {

// Whole length on the line, header byte through the two check bytes; 0 when the type is unknown.
size_t wire_length(uint8_t type) {
  const int16_t length = frame_length(type);
  return length ? size_t(length) + 2 : 0;
}

} // namespace

temp_dir::temp_dir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/kestrel_receiver_XXXXXX";
  path = mkdtemp(pattern);
}

temp_dir::~temp_dir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

receiver_rig::receiver_rig(const std::string& in_dir) {
  // A fresh program's settings, also when one process runs several rigs.
  recovery_on = true;
  error_count = 0;
  start_time = 0;
  xoff_sent = 0;
  xoff_requests = 0;

  clock_.rig = this;
  machine_config config;
  config.clock = &clock_;
  auto keys = std::make_unique<scripted_keys>(clock_);
  // The raw pointer stays good after the move below, since moving a unique_ptr does not relocate
  // the object it owns.
  keys_ = keys.get();
  config.terminal = std::move(keys);
  config.wire = [this](int com, std::string&) {
    auto made = std::make_unique<memory_line>();
    // line_ is null until the machine asks for COM1, so line() can only be used after that.
    if (com == 1) line_ = made.get();
    return std::unique_ptr<host_line>(std::move(made));
  };
  machine_boot(std::move(config));
  screen_init(screen);
  select_port(0);
  prepare_line(0);
  start_line();
  line().on_sent = [this](uint8_t b) { on_byte(b); };

  if (in_dir.empty()) own_dir_ = std::make_unique<temp_dir>();
  dir = in_dir.empty() ? own_dir_->path : in_dir;
  // Kept for the destructor. From here on, relative file names in the tests and in the receiver
  // mean this directory.
  old_dir_ = fs::current_path().string();
  fs::current_path(dir);
}

// The machine holds a pointer to clock_ and a callback on this rig, so it is shut down before the
// members go. The current directory is also left before own_dir_ is destroyed and removes it.
receiver_rig::~receiver_rig() {
  close_line();
  machine_shutdown();
  std::error_code ignored;
  fs::current_path(old_dir_, ignored);
}

bool notes_kept_here() {
  // The probe goes into the current directory, so a rig must already have been set up there for
  // the answer to concern its file system.
  const int fd = open("probe", O_RDWR | O_CREAT, 0600);
  const bool kept = set_note(fd, "probe", "1");
  close(fd);
  std::remove("probe");
  return kept;
}

int16_t receiver_rig::run(const char* given_name) { return receive_file(given_name); }

bytes receiver_rig::init_bytes() const {
  // Worked out at each call, so a test may change content or announced after constructing the rig.
  const uint32_t size = announced.size >= 0 ? uint32_t(announced.size) : uint32_t(content.size());
  return init_frame(first_header_byte, announced.name, size, announced.new_header, announced.time,
                    announced.files_after);
}

void receiver_rig::feed(const bytes& b) {
  if (!paced) {
    inject(b);
    return;
  }
  // 512 bytes a tick: about 9 kB/s, never near filling the ring.
  constexpr size_t chunk = 512;
  // Piece k is due k ticks from now, and the first goes in at once: 1200 bytes become 512 now, 512
  // after one tick and 176 after two.
  for (size_t at = 0, k = 0; at < b.size(); at += chunk, ++k)
    feed_after(int64_t(k), bytes(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + chunk))));
}

void receiver_rig::feed_after(int64_t ticks, const bytes& b) {
  if (ticks == 0) {
    inject(b);
    return;
  }
  scheduled_.push_back({now_ns() + ticks * tick_ns, b});
}

void receiver_rig::inject(const bytes& b) {
  for (uint8_t byte : b) {
    if (xoff_sent.load()) { // paused: dropped, and a b_xoff asked for
      xoff_requests.fetch_add(1);
      continue;
    }
    const uint16_t head = rx_head.load();
    // One slot stays empty, because head equal to tail has to mean an empty ring; it holds
    // rx_ring_size - 1 bytes.
    if (uint16_t((head + 1) % rx_ring_size) == rx_tail.load()) { // full: lost
      count_overrun();
      continue;
    }
    rx_ring[head] = byte;
    // The head moves only after the byte is stored, so a reader never finds a slot counted but not
    // yet filled.
    rx_head.store(uint16_t((head + 1) % rx_ring_size));
    rx_count.fetch_add(1);
  }
}

void receiver_rig::scripted_clock::advance(int64_t ns) {
  // Time moves first, so that deliver_due compares the due times with the new moment.
  fake_clock::advance(ns);
  if (rig) rig->deliver_due();
}

// Runs where the clock is moved on: in the program's idle wait.
void receiver_rig::deliver_due() {
  const int64_t now = now_ns();
  std::vector<timed_input> later;
  std::vector<timed_input> due;
  // Pieces that fall due in the same step keep the order in which they were scheduled, even if
  // their due times differ.
  for (timed_input& t : scheduled_) (t.due_ns <= now ? due : later).push_back(std::move(t));
  scheduled_ = std::move(later);
  for (const timed_input& t : due) inject(t.data);
}

void receiver_rig::on_byte(uint8_t b) {
  // Inside a frame every byte belongs to it, so a field byte equal to 'S' or CAN is not counted as
  // one.
  if (!pending_.empty()) {
    pending_.push_back(b);
    // An unknown type has no length to wait for. It is recorded as a bad two-byte frame, gets no
    // answer and stays out of sequence; the next byte is read as outside a frame.
    if (pending_.size() == 2 && wire_length(b) == 0) {
      frames.push_back({int16_t(b), pending_, false}); // no frame type
      pending_.clear();
    } else if (pending_.size() >= 2 && pending_.size() == wire_length(pending_[1])) {
      frame_done();
    }
    return;
  }
  if (b == header) {
    pending_.push_back(b);
  } else if (b == start_byte) {
    ++starts;
    sequence.push_back(start_byte);
    if (on_start)
      on_start(starts);
    else
      feed(init_bytes());
  } else if (b == can_byte) {
    ++cans;
  }
}

// A frame with a wrong check is still recorded and answered; only `good` tells. pending_ is
// emptied and the frame recorded before the hook runs, so the hook sees it in frames. On the b_ack
// of the b_init the hook still finds in_data_phase false.
void receiver_rig::frame_done() {
  const size_t n = pending_.size();
  sent_frame f{int16_t(pending_[1]), pending_, false};
  f.good = crc_of(bytes(pending_.begin(), pending_.end() - 2)) == (pending_[n - 2] << 8 | pending_[n - 1]);
  pending_.clear();
  frames.push_back(f);
  sequence.push_back(f.type);
  if (on_frame && on_frame(f)) return;
  default_answer(f);
}

void receiver_rig::default_answer(const sent_frame& f) {
  if (f.type == b_ack && !in_data_phase) {
    // The phase and header change before the stream is built, so a stream_after_ack that reads
    // `header` gets the new one. A later b_ack finds in_data_phase set and is not answered.
    in_data_phase = true;
    header = announced.new_header;
    feed(stream_after_ack ? stream_after_ack(f.offset()) : blocks_of(header, content, f.offset(), block_size));
  } else if (f.type == b_nak && in_data_phase) {
    // Counted before the call, so answer_nak sees 1 for the first b_nak.
    ++naks_in_data_;
    feed(answer_nak ? answer_nak(f.offset(), naks_in_data_)
                    : return_frame(header, f.offset()) + blocks_of(header, content, f.offset(), block_size));
  }
}

int receiver_rig::count(int16_t type) const {
  return int(std::count_if(frames.begin(), frames.end(), [type](const sent_frame& f) { return f.type == type; }));
}

std::vector<uint32_t> receiver_rig::offsets(int16_t type) const {
  std::vector<uint32_t> found;
  for (const sent_frame& f : frames)
    if (f.type == type) found.push_back(f.offset());
  return found;
}

// A screen cell is two bytes with the character first, so row 2, column 5 is read at (2 * 80 + 5)
// * 2 = 330. Reading stops at column 80, which can make the text shorter than width.
std::string receiver_rig::text_at(int row, int column, int width) {
  std::string text;
  for (int c = column; c < column + width && c < 80; ++c)
    text += char(video_read_byte(0xB800, uint16_t((row * 80 + c) * 2)));
  return text;
}

void receiver_rig::press(uint16_t key) { keyboard_push(key); }

int64_t receiver_rig::press_after(int64_t ticks, uint16_t key) {
  const int64_t at = now_ns() + ticks * tick_ns;
  keys_->press_at(at, key);
  return at;
}
memory_line& receiver_rig::line() { return *line_; }
int64_t receiver_rig::now_ns() { return clock_.now_ns(); }

std::string receiver_rig::field(const status_field& f) {
  std::string text = text_at(f.row, f.column, f.width);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

namespace {
const std::string recovery_note = "** possible recovery **";
}

std::string receiver_rig::message() {
  std::string text = field(field_message);
  // recovery_shown guarantees that the text is at least as long as the note, so the subtraction
  // cannot wrap. The blanks between message and note are left at the end and trimmed next.
  if (recovery_shown()) text.resize(text.size() - recovery_note.size()); // the message before it
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

bool receiver_rig::recovery_shown() {
  const std::string text = field(field_message);
  return text.size() >= recovery_note.size() && text.ends_with(recovery_note);
}

void receiver_rig::make_file(const std::string& name, const bytes& b) {
  // An existing file is replaced. The temporary stream closes at the end of the statement, so the
  // bytes are in the file on return.
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A file that cannot be opened reads as empty; use exists to tell it from an empty one.
bytes receiver_rig::file(const std::string& name) const {
  std::ifstream in(name, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool receiver_rig::exists(const std::string& name) const {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing.
  return fs::exists(fs::symlink_status(name, ec));
}

std::vector<std::string> receiver_rig::names() const {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
  // directory_iterator promises no order, and the tests compare whole lists.
  std::sort(found.begin(), found.end());
  return found;
}
