// The receiver from place_file on: receive_file in a scratch directory
// against a sender that answers the first 'S' with a good b_init and then
// plays fuzzed bytes (a script, see fuzz_machine.h).
//
// Input: [flags][new_header][file_size: u32 LE][partial length / 64][script...]
//   flags bit 0: "/off"; bit 1: a name given on the command line;
//   bit 2: a partial file of the announced name lies there already;
//   bit 3: so does a file of the announced name;
//   bits 4..7: the announced name, from the table below (some hostile).
// What must hold: the receive ends within its deadlines once the sender is
// silent; no call changes anything outside the current directory;
// a failure shows a message, leaves no file under the target name that was
// not there before and an existing one untouched; a success leaves the
// file, whole, under its name and no partial of it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/support/fuzz_machine.h"
#include "link/frames.h"
#include "screen/status_form.h"
#include "transfer/receive_file.h"
#include "transfer/receive_state.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t config_size = 7;
// The longest a receive can go on without a byte from the sender: a wait
// for data (270 ticks), then a resend (six b_nak, 54 ticks each) or a pause's
// six b_xon, with room; or the handshake's ten 'S'.
constexpr int64_t silent_ticks_limit = 270 + 2 * 6 * 54 + 100;

// Names as a sender may announce them: 14 bytes, not always terminated.
const char* const announced_names[16] = {
    "FUZZ.DAT", "../../etc/pwd", "/abs/path", "", ".", "..", "A\x01\x1b[2J", "ABCDEFGHIJKLMN",
    "README", "A.B.C", "OLD.BAD", "C:\\DL\\X.Z", "sub/", "\\", "FUZZ.BAD", "serial.dat",
};

bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

bytes init_frame(const char* name, uint32_t size, uint8_t new_header) {
  bytes raw = {first_header_byte, uint8_t(b_init)};
  for (size_t i = 0; i < size_t(file_name_size); ++i) raw.push_back(i < std::strlen(name) ? uint8_t(name[i]) : 0);
  for (uint8_t b : le32(1700000000)) raw.push_back(b);
  raw.push_back(new_header);
  raw.push_back(0);
  for (uint8_t b : le32(size)) raw.push_back(b);
  uint16_t check = 0;
  for (uint8_t b : raw) check = frame_crc(check, b);
  raw.push_back(uint8_t(check >> 8));
  raw.push_back(uint8_t(check));
  return raw;
}

bytes contents(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void make_file(const std::string& name, size_t length, uint8_t fill) {
  std::ofstream(name, std::ios::binary) << std::string(length, char(fill));
}

// Counts the b_ack frames among the receiver's bytes.  The receiver sends
// each frame under the header byte in force while it goes out.
struct ack_counter {
  bytes frame;
  int acks = 0;
  void take(uint8_t b) {
    if (frame.empty()) {
      if (b == header_byte) frame.push_back(b);
      return;
    }
    frame.push_back(b);
    const int16_t length = frame_length(frame[1]);
    if (length == 0) {
      frame.clear();
    } else if (frame.size() == size_t(length) + 2) {
      if (frame[1] == b_ack) ++acks;
      frame.clear();
    }
  }
};

bool exists(const std::string& name) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(name, ec));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < config_size) return 0;
  const uint8_t flags = data[0];
  const char* name = announced_names[flags >> 4];
  const uint32_t announced_size = read_le32(data + 2);

  scratch_dir dir;
  fuzz_machine m;
  recovery_on = !(flags & 1);
  const char* given = (flags & 2) ? "C:\\DL\\GIVEN.TXT" : nullptr;
  const std::string target = given ? "GIVEN.TXT" : name;
  char partial[receiving::name_room];
  receiving::make_bad_name(target.c_str(), partial);
  const bool plain = !target.empty() && target.find('/') == std::string::npos && target != "." && target != "..";
  if (plain && (flags & 4)) make_file(partial, size_t(data[6]) * 64, 'p');
  if (plain && (flags & 8)) make_file(target, 100, 't');
  const bool target_before = plain && exists(target);
  const bytes target_was = target_before ? contents(target) : bytes();

  // The b_init answers the first 'S'; the script starts counting after it.
  bool announced = false;
  ack_counter sent;
  const bytes init = init_frame(name, announced_size, data[1]);
  std::vector<script_chunk> script = split_script(data + config_size, size - config_size);
  m.on_sent = [&](uint8_t b) {
    sent.take(b);
    if (announced || b != start_byte) return;
    announced = true;
    m.line().feed(init);
    m.begin(script);
  };

  path_guard_arm(true);
  const int16_t result = receive_file(given);
  path_guard_arm(false);
  report_run("receive_file", result, m);

  if (m.ticks_since_last_input() > silent_ticks_limit)
    fuzz_fail("the receive went on without the sender for ticks:", std::to_string(m.ticks_since_last_input()));
  if (dir.outside_touched()) fuzz_fail("a file appeared beside the current directory");
  const std::string last_target = receiving::target_name;
  if (result == -1) {
    if (m.field(field_message.row, field_message.column, 30) == "On line ...")
      fuzz_fail("a failed receive shows no message");
    // After a second placement (a b_init in the stream, acknowledged) the
    // first target's name may rightly hold another file's partial.
    if (sent.acks <= 1) {
      if (target_before && contents(target) != target_was) fuzz_fail("a failed receive changed", target);
      if (!target_before && plain && exists(target)) fuzz_fail("a failed receive left a file under", target);
    }
  } else {
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(last_target, ec)))
      fuzz_fail("a successful receive left no file under", last_target);
    if (receiving::receive_result(uint32_t(fs::file_size(last_target, ec))) != result)
      fuzz_fail("the result differs from the file's length", last_target);
    if (exists(receiving::bad_name)) fuzz_fail("a successful receive left its partial", receiving::bad_name);
  }
  return 0;
}
