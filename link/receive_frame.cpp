// Wait for one frame, check it and leave its fields in its type's buffer.
//
// Results: the type code of a good frame; the type's bad-check code (-2..-10)
// once both check bytes have been read; ctrl_x for the Ctrl-X burst; -1 for a
// failed read (deadline or carrier), or, with mode non-zero, a type byte that
// is no frame type or a CAN not followed by the rest of a run.
//
// Mode 0 searches for the header byte under one deadline of `ticks` from the
// call.  Mode non-zero continues from a first byte the caller has already
// read into last_byte, allowing `mode` ticks for each further byte.
//
// A header byte in the type position, where the header byte is no frame type
// itself, is taken as the start of a new frame: a stray header byte right
// before a frame must not cost that frame.
#include "link/frame_trace.h"
#include "link/frames.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"

namespace {

// The search for a frame start in mode 0.  A CAN begins a possible burst;
// a run check that fails leaves the byte that ended it in last_byte to be
// looked at next, under the run check's deadline.  That deadline never
// carries the search past the call's own: a peer trickling CANs, each
// starting a fresh 4-tick check, would otherwise hold the wait for ever.
enum class search_result { header_found, ctrl_x_found, read_failed };

search_result search_header(uint32_t call_start, uint16_t call_ticks) {
  while (last_byte != header_byte) {
    if (read_byte(0) != 0) return search_result::read_failed;
    if (last_byte != can_byte) continue;
    if (check_ctrl_x_run(3)) return search_result::ctrl_x_found;
    if (ticks_since(call_start) >= call_ticks) return search_result::read_failed;
  }
  return search_result::header_found;
}

// In mode non-zero no call deadline bounds a run of header bytes; a frame
// is never longer than this, so a longer run is no frame start.
constexpr int most_restarts = 28;

} // namespace

int16_t receive_frame(int16_t ticks, int16_t mode) {
  // Mode 0 reads under the one deadline set here; otherwise each read
  // starts a deadline of `mode` ticks of its own.
  const uint16_t read_ticks = mode == 0 ? 0 : uint16_t(mode);
  uint32_t call_start = tick_count();
  if (mode == 0) {
    last_byte = 0;
    deadline_start = call_start;
    deadline_ticks = uint16_t(ticks);
  }

  int restarts = 0;
  for (;;) {
    if (mode == 0) {
      search_result found = search_header(call_start, uint16_t(ticks));
      if (found == search_result::read_failed) return -1;
      if (found == search_result::ctrl_x_found) return ctrl_x;
    }

    uint16_t crc = frame_crc(0, last_byte);
    if (read_byte(read_ticks) != 0) return -1;
    const int16_t type = last_byte;

    if (type == ctrl_x) return check_ctrl_x_run(2) ? ctrl_x : -1;
    uint8_t* buffer = frame_buffer(type);
    if (!buffer && last_byte == header_byte) {
      // The header byte that just came begins the frame; the search (mode
      // 0) finds it in last_byte at once.
      if (mode != 0 && ++restarts > most_restarts) return -1;
      continue;
    }
    if (!buffer) {
      if (mode != 0) return -1;
      last_byte = 0; // a false start: search on under the same deadline
      continue;
    }

    crc = frame_crc(crc, last_byte);
    const int16_t length = frame_length(type);
    for (int16_t i = 2; i < length; ++i) {
      if (read_byte(read_ticks) != 0) return -1;
      buffer[i] = last_byte;
      crc = frame_crc(crc, last_byte);
    }

    // Both check bytes are always read, so that the next read starts
    // behind the frame even when the first one is already wrong.
    if (read_byte(read_ticks) != 0) return -1;
    const bool high_good = last_byte == uint8_t(crc >> 8);
    if (read_byte(read_ticks) != 0) return -1;
    if (!high_good || last_byte != uint8_t(crc)) return bad_check_code(type);

    show_frame(frame_direction::received, type);
    return type;
  }
}
