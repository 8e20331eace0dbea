// receive_frame fed arbitrary bytes, in both of its modes.
//
// Input: [flags][header][bytes for the line...]
//   flags bit 0: mode non-zero, as the sender calls it between data bytes
//                (read_byte(1), and receive_frame(9, 2) for a header byte or CAN);
//                clear: receive_frame(ticks, 0) until the line is silent.
//   flags bit 1: the header byte is `header`, else 22.
//   flags bit 2: the bytes arrive one tick apart, else all at once.
//   flags bits 3..4: ticks 54, 270 (the callers' waits), 4 or 18.
// What must hold for every call: a result that the frame layer can give,
// frame buffers whose header and type bytes no received frame has touched,
// and a return within the call's deadline.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_machine.h"
#include "link/frames.h"
#include "serial/serial_line.h"

namespace {

constexpr int16_t waits[4] = {54, 270, 4, 18};
constexpr int16_t frame_types[] = {b_return, b_init, b_end, b_header, b_data, b_ack, b_xon, b_xoff, b_nak};

bool valid_result(int16_t r) {
  if (r == -1 || r == ctrl_x || (r <= -2 && r >= -10)) return true;
  for (int16_t t : frame_types)
    if (r == t) return true;
  return false;
}

void check_buffers() {
  for (int16_t t : frame_types) {
    const uint8_t* b = frame_buffer(t);
    if (b[0] != header_byte || b[1] != uint8_t(t))
      fuzz_fail("a received frame overwrote the header or type byte of buffer", std::to_string(t));
  }
}

// A CAN read just before the deadline may still begin a run check of its
// own 4 ticks; the fake clock stops at tick edges, so one tick of slack.
void check_call(int16_t r, int64_t began, int64_t now, int64_t limit) {
  if (!valid_result(r)) fuzz_fail("receive_frame gave", std::to_string(r));
  check_buffers();
  if (now - began > limit + 4 + 1)
    fuzz_fail("receive_frame overran its deadline by ticks:", std::to_string(now - began - limit));
}

bool line_empty(fuzz_machine& m) {
  return !m.line().has_input() && m.line().next_input_ns() < 0 && rx_head.load() == rx_tail.load();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool in_stream = data[0] & 1;
  const bool spaced = data[0] & 4;
  const int16_t ticks = waits[(data[0] >> 3) & 3];
  fuzz_machine m;
  header_byte = (data[0] & 2) ? data[1] : first_header_byte;
  build_frames();

  const bytes input(data + 2, data + size);
  if (spaced) {
    for (size_t i = 0; i < input.size(); ++i)
      m.line().feed_at(int64_t(i + 1) * tick_ns, {input[i]});
  } else {
    m.line().feed(input);
  }

  // Every call consumes at least one byte or ends with the line silent.
  for (size_t calls = 0; calls <= input.size() + 2; ++calls) {
    const int64_t began = m.now_ticks();
    if (in_stream) {
      if (read_byte(1) != 0) {
        if (line_empty(m)) break;
        continue;
      }
      if (last_byte != header_byte && last_byte != can_byte) continue;
      const int16_t r = receive_frame(9, 2);
      // Each further byte within 2 ticks of the one before: at most a
      // b_init's 27 bytes, after the 1-tick read of the first.
      check_call(r, began, m.now_ticks(), 1 + 27 * 2);
    } else {
      const int16_t r = receive_frame(ticks, 0);
      check_call(r, began, m.now_ticks(), ticks);
      if (r == -1 && line_empty(m)) break;
    }
  }
  return 0;
}
