// The header byte and the nine frame buffers, and what each frame type
// needs to be sent or received: its buffer, its length before the check,
// its bad-check code.
#include "link/frames.h"

uint8_t header_byte = first_header_byte;
frame_buffer_set frame_buffers{};

namespace {

struct frame_kind {
  int16_t type;
  uint8_t* buffer;
  int16_t length;
  int16_t bad_check;
};

const frame_kind frame_kinds[] = {
    {b_return, frame_buffers.b_return, sizeof frame_buffers.b_return, -8},
    {b_init, frame_buffers.b_init, sizeof frame_buffers.b_init, -2},
    {b_end, frame_buffers.b_end, sizeof frame_buffers.b_end, -7},
    {b_header, frame_buffers.b_header, sizeof frame_buffers.b_header, -5},
    {b_data, frame_buffers.b_data, sizeof frame_buffers.b_data, -3},
    {b_ack, frame_buffers.b_ack, sizeof frame_buffers.b_ack, -6},
    {b_xon, frame_buffers.b_xon, sizeof frame_buffers.b_xon, -10},
    {b_xoff, frame_buffers.b_xoff, sizeof frame_buffers.b_xoff, -9},
    {b_nak, frame_buffers.b_nak, sizeof frame_buffers.b_nak, -4},
};

const frame_kind* find_kind(int16_t type) {
  for (const frame_kind& kind : frame_kinds)
    if (kind.type == type) return &kind;
  return nullptr;
}

} // namespace

void frames_reset() {
  header_byte = first_header_byte;
  frame_buffers = frame_buffer_set{};
  xoff_answers_reset();
}

uint8_t* frame_buffer(int16_t type) {
  const frame_kind* kind = find_kind(type);
  return kind ? kind->buffer : nullptr;
}

int16_t frame_length(int16_t type) {
  const frame_kind* kind = find_kind(type);
  return kind ? kind->length : 0;
}

int16_t bad_check_code(int16_t type) {
  const frame_kind* kind = find_kind(type);
  return kind ? kind->bad_check : -1;
}
