// Stamp the current header byte and each type code into the frame buffers,
// show the header byte in its field, and let the line's reads answer the
// b_xoff requests.
#include <cstdio>

#include "link/frames.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"

void build_frames() {
  std::snprintf(text_buf, sizeof text_buf, "%X", unsigned(header_byte));
  show_field(field_head, text_buf);

  const int16_t types[] = {b_init, b_data, b_header, b_end, b_ack, b_nak, b_return, b_xoff, b_xon};
  for (int16_t type : types) {
    uint8_t* buffer = frame_buffer(type);
    buffer[0] = header_byte;
    buffer[1] = uint8_t(type);
  }
  // The same negated header byte in b_header and b_xon.
  frame_buffers.b_header[2] = uint8_t(256 - header_byte);
  frame_buffers.b_xon[2] = frame_buffers.b_header[2];
  read_wait_hook = serve_xoff_requests;
}
