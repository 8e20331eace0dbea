// The sender against fuzzed answers: send_file of a small file in a scratch
// directory, the receiver's side played by a script (see fuzz_machine.h)
// whose first chunk is counted from the end of the sender's quiet wait.
//
// Input: [file][script...]
//   file bits 0..2: the file's size, from the table below;
//   bits 3..4: line_bps 0, 300, 1200 or 9600 (block sizes);
//   bit 5: every byte value in turn, else letters only.
// What must hold: an end within the deadlines once the receiver is silent,
// a result of 0 or -1, a failure with its message, and
// frames that never claim data beyond the file: the b_init announces the
// file as it is, no b_data or b_return names an offset past its end, and
// no block is larger than the sender's buffer.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "fuzz/support/fuzz_machine.h"
#include "link/frames.h"
#include "screen/status_form.h"
#include "transfer/send_file.h"

namespace {

constexpr uint32_t sizes[8] = {0, 1, 100, 511, 512, 700, 1500, 5000};
constexpr uint16_t speeds[4] = {0, 300, 1200, 9600};
constexpr int quiet_ticks = 25; // the sender waits for more than 18 silent ticks first
constexpr uint32_t largest_block = 4096;
// The longest a send can go on without a byte from the receiver: the wait
// for 'S' (810 ticks), or the rest of the largest file at the slowest speed
// (5000 bytes at 300 bps, about 3000 ticks) with a pause (270) and the end
// phase's six b_end (54 each), with room.
constexpr int64_t silent_ticks_limit = 3000 + 270 + 6 * 54 + 200;

// The sender's frames, parsed under the header byte in force as each byte
// goes out, with the data bytes between them counted.
struct sent_frames {
  uint32_t size = 0;
  bytes frame;
  uint32_t data_since_frame = 0;

  void take(uint8_t b) {
    if (frame.empty()) {
      if (b == header_byte) frame.push_back(b);
      else ++data_since_frame;
      return;
    }
    frame.push_back(b);
    const int16_t length = frame_length(frame[1]);
    if (length == 0) fuzz_fail("the sender sent a header byte with no frame type", std::to_string(frame[1]));
    if (frame.size() == size_t(length) + 2) done();
  }

  void done() {
    const int16_t type = frame[1];
    const uint32_t field = frame.size() >= 6 ? read_le32(frame.data() + 2) : 0;
    if (type == b_init && read_le32(frame.data() + 22) != size) fuzz_fail("the b_init announced another size");
    if ((type == b_data || type == b_return) && field > size)
      fuzz_fail("a frame names an offset past the end of the file:", std::to_string(field));
    if (type == b_header) ++data_since_frame;
    if (type == b_data || type == b_return) {
      if (data_since_frame > largest_block) fuzz_fail("a block larger than the sender's buffer");
      data_since_frame = 0;
    }
    frame.clear();
  }
};

void make_file(const std::string& name, uint32_t size, bool all_values) {
  std::string content(size, 0);
  for (uint32_t i = 0; i < size; ++i) content[i] = char(all_values ? i * 7 : 'A' + i % 26);
  std::ofstream(name, std::ios::binary) << content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  scratch_dir dir;
  fuzz_machine m(speeds[(data[0] >> 3) & 3]);
  sent_frames sent;
  sent.size = sizes[data[0] & 7];
  make_file("SEND.DAT", sent.size, data[0] & 0x20);

  std::vector<script_chunk> script = split_script(data + 1, size - 1);
  script.insert(script.begin(), script_chunk{true, quiet_ticks, {}});
  m.on_sent = [&](uint8_t b) { sent.take(b); };
  m.begin(script);

  path_guard_arm(true);
  const int16_t result = send_file("SEND.DAT");
  path_guard_arm(false);
  report_run("send_file", result, m);

  if (result != 0 && result != -1) fuzz_fail("send_file gave", std::to_string(result));
  if (result == -1 && m.field(field_message.row, field_message.column, 30) == "On line ...")
    fuzz_fail("a failed send shows no message");
  if (m.ticks_since_last_input() > silent_ticks_limit)
    fuzz_fail("the send went on without the receiver for ticks:", std::to_string(m.ticks_since_last_input()));
  if (dir.outside_touched()) fuzz_fail("a file appeared beside the current directory");
  return 0;
}
