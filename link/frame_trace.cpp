// What the status form shows for a frame sent ("Tx: ") or received ("Rx: ").
// Traces without a number are shown straight from their literals, so that a
// b_xoff served while the main line has a text half formatted in text_buf
// leaves that text alone.
#include "link/frame_trace.h"

#include <cstdio>
#include <cstring>

#include "link/frames.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"

namespace {

struct trace_texts {
  int16_t type;
  const char* sent;
  const char* received;
};

const trace_texts traces[] = {
    {b_return, "Tx: b_return", "Rx: b_return"}, {b_init, "Tx: b_init", "Rx: b_init"},
    {b_end, "Tx: b_end", "Rx: b_end"},          {b_header, "Tx: b_header", "Rx: b_header"},
    {b_data, "Tx: b_data", "Rx: b_data"},       {b_ack, "Tx: b_ack", "Rx: b_ack"},
    {b_xon, "Tx: b_xon", "Rx: b_xon"},          {b_xoff, "Tx: b_xoff", "Rx: b_xoff"},
    {b_nak, "Tx: b_nak", "Rx: b_nak"},
};

void show_offset_trace(const char* name, uint32_t offset) {
  std::snprintf(text_buf, sizeof text_buf, "%s, Byt = %lu", name, static_cast<unsigned long>(offset));
  show_field(field_trace, text_buf);
}

// The announcement of a b_init: name, size and the header byte to come.
void show_announcement() {
  // The name area of a received b_init need not hold its terminator.
  char name[file_name_size + 1] = {};
  std::memcpy(name, file_name(), file_name_size);
  show_field(field_file, name);
  show_byte_count(field_total, file_size());
  std::snprintf(text_buf, sizeof text_buf, "%X", unsigned(new_header()));
  show_field(field_head, text_buf);
}

} // namespace

void show_progress_at(uint32_t offset) {
  show_progress({.offset = offset, .size = file_size(), .data_offset = data_offset(), .line_bps = line_bps});
}

void show_frame(frame_direction direction, int16_t type) {
  const char* name = nullptr;
  for (const trace_texts& trace : traces)
    if (trace.type == type) name = direction == frame_direction::sent ? trace.sent : trace.received;
  if (!name) return;

  switch (type) {
    case b_end:
      std::snprintf(text_buf, sizeof text_buf, "%s, Crc = %Xh", name, unsigned(end_crc()));
      show_field(field_trace, text_buf);
      break;
    case b_ack:
      show_offset_trace(name, ack_offset());
      break;
    case b_nak:
      show_offset_trace(name, nak_offset());
      // A resend request we send counts as an error; receiving one counts
      // nothing here.
      if (direction == frame_direction::sent) count_error();
      break;
    default:
      show_field(field_trace, name);
      break;
  }

  switch (type) {
    case b_return:
      show_progress_at(return_offset());
      break;
    case b_data:
      show_progress_at(data_offset());
      break;
    case b_init:
      show_announcement();
      break;
    default:
      break;
  }
}
