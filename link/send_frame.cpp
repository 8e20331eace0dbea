// Put one frame (or the Ctrl-X burst) on the line, with its check computed
// as the bytes go out.
#include "link/frame_trace.h"
#include "link/frames.h"
#include "serial/serial_line.h"

void send_frame(int16_t type) {
  uint8_t* buffer = frame_buffer(type);
  if (type != ctrl_x && !buffer) return; // not a frame: nothing is sent or shown

  // b_xoff frames that the receive interrupt asked for go out here, between
  // frames, so that they never split this one.
  if (type != b_xoff) serve_xoff_requests();

  if (type == ctrl_x) {
    for (int i = 0; i < 6; ++i) write_byte(can_byte);
    return;
  }

  show_frame(frame_direction::sent, type);

  uint16_t crc = 0;
  const int16_t length = frame_length(type);
  for (int16_t i = 0; i < length; ++i) {
    write_byte(buffer[i]);
    crc = frame_crc(crc, buffer[i]);
  }
  // Whatever arrived while the frame went out is dropped before the check
  // leaves, so that the answer to this frame is the first thing in the ring.
  // A b_xoff is sent while the ring still holds data that must be read.  The
  // frames inside the data stream await no answer: the sender looks at the
  // line between data bytes, and a b_nak or b_xoff that came while one of
  // them went out is a request to serve, not a stale byte.
  if (type != b_xoff && type != b_header && type != b_data) flush_rx();
  write_byte(uint8_t(crc >> 8));
  write_byte(uint8_t(crc));
}
