// The data phase: the data stream is read one byte at a time.  A byte other
// than the header byte is file data for block_buf; a header byte starts a
// frame, parsed here: b_header (one data byte equal to the header byte),
// b_data (closes a block, checked against running_crc before it is written),
// b_end (the end of the file) and b_init (the sender started over).  Every
// error is answered through request_resend.
//
// Flow control: when the ring is nearly full after a data byte, xoff_sent is
// set and a b_xoff sent; the ring then takes no more bytes.  The pause ends
// with b_xon as soon as the ring has drained and another byte is wanted,
// wherever that is (between bytes, inside a frame), so it cannot starve.
#include <cstdio>

#include "link/frame_trace.h"
#include "link/frames.h"
#include "platform/cpu.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"
#include "transfer/escape_key.h"
#include "transfer/receive_state.h"

namespace receiving {
namespace {

constexpr uint16_t byte_ticks = 270; // about 14.8 s for each byte between frames
constexpr uint16_t xon_ticks = 54;
constexpr int xon_attempts = 6;

// The b_xon procedure: up to six b_xon, each waiting 54 ticks for a byte.
flow end_pause() {
  release_pause();
  for (int attempts = 0; attempts < xon_attempts; ++attempts) {
    send_xon();
    if (read_byte(xon_ticks) == 0) return flow::go_on;
    if (const flow step = key_test(); step != flow::go_on) return step;
    count_error();
  }
  return fail_receive("Xoff/xon error");
}

bool block_full() { return block_len >= block_room; }

// A data byte past the announced size is never written.  On a noisy line a
// frame whose header byte was hit arrives as data, and the last block then
// runs past the end; the same may happen to its resend, so the block is
// asked for again while the b_nak limit allows.  A sender that sends too
// much again and again is then told where the file ends for this receiver,
// and the receive fails.
bool beyond_size() { return file_offset + block_len >= announced_size; }

flow refuse_beyond_size() {
  if (resend_budget_left()) return request_resend();
  set_nak_offset(file_offset);
  send_frame(b_nak);
  send_give_up_burst();
  std::snprintf(text_buf, sizeof text_buf, "Error: more than %lu bytes",
                static_cast<unsigned long>(announced_size));
  return fail_receive(text_buf);
}

void store_data_byte(uint8_t byte) {
  block_buf[block_len++] = byte;
  running_crc = frame_crc(running_crc, byte);
}

// Tested after each raw data byte only.
void pause_when_full() {
  if (xoff_sent.load() || rx_count.load() <= xoff_threshold) return;
  // The flag first: the ring takes nothing more, so the count read after it
  // places the first byte that will not arrive.
  xoff_sent.store(1);
  set_xoff_offset(file_offset + block_len + uint32_t(rx_count.load()));
  send_frame(b_xoff);
}

// block_buf into the file; false when the receive goes another way, `step`.
bool keep_block(flow& step) {
  switch (store_block()) {
    case block_stored::written: return true;
    case block_stored::failed: step = fail_on_disk("Write error"); return false;
    case block_stored::differs:
      // The partial is not this file's start: the whole file is asked for.
      block_len = 0;
      step = start_partial_anew();
      if (step == flow::go_on) step = request_resend();
      return false;
  }
  return true;
}

flow on_header() {
  show_field(field_trace, "Rx: b_header");
  if (block_full()) return request_resend();
  if (beyond_size()) return refuse_beyond_size();
  store_data_byte(header_byte);
  return key_test();
}

flow on_data() {
  show_field(field_trace, "Rx: b_data");
  std::snprintf(text_buf, sizeof text_buf, "%u", unsigned(block_len));
  show_field(field_block, text_buf);
  if (data_crc() != running_crc) return request_resend();
  if (file_offset + block_len != data_offset()) {
    // Written, this block would land at the wrong place: asked for again.
    show_field(field_message, "Offset error");
    return request_resend();
  }
  show_progress_at(data_offset());
  if (block_len > 0) {
    flow step;
    if (!keep_block(step)) return step;
    nak_total = 0; // the line moves data: the b_nak limit counts afresh
  }
  file_offset = data_offset();
  block_len = 0; // running_crc runs on into the next block
  return key_test();
}

flow on_end() {
  std::snprintf(text_buf, sizeof text_buf, "Rx: b_end, Crc = %Xh", unsigned(end_crc()));
  show_field(field_trace, text_buf);
  if (end_crc() != running_crc) return request_resend();
  if (file_offset + block_len != announced_size) {
    // A file shorter than announced is no success.
    send_give_up_burst();
    std::snprintf(text_buf, sizeof text_buf, "Error: received %lu of %lu bytes",
                  static_cast<unsigned long>(file_offset + block_len), static_cast<unsigned long>(announced_size));
    return fail_receive(text_buf);
  }
  if (block_len > 0) { // a last block that no b_data closed
    flow step;
    if (!keep_block(step)) return step;
    file_offset += block_len;
    block_len = 0;
  }
  return finish_file();
}

flow on_init() {
  show_field(field_trace, "Rx: b_init");
  if (!usable_header_byte(new_header())) return request_resend();
  header_byte = new_header();
  // What came so far stays under bad_name; the placement decides by the new
  // announcement whether it is continued or kept aside.
  close_partial();
  block_len = 0;
  std::snprintf(text_buf, sizeof text_buf, "%X", unsigned(new_header()));
  show_field(field_head, text_buf);
  return flow::restart;
}

// A header byte is in last_byte.  The whole frame must come within the
// deadline under which its header byte was read.
flow parse_frame() {
  flow step = take_byte(0, "Time out after header");
  if (step != flow::go_on) return step;
  const int16_t type = last_byte;
  if (type != b_init && type != b_end && type != b_header && type != b_data) {
    show_field(field_message, "Rx: ?");
    return request_resend();
  }
  uint8_t* buffer = frame_buffer(type);
  const int16_t length = frame_length(type);
  uint16_t check = frame_crc(frame_crc(0, header_byte), uint8_t(type));
  for (int16_t i = 2; i < length; ++i) {
    step = take_byte(0, "Time out inside block");
    if (step != flow::go_on) return step;
    buffer[i] = last_byte;
    check = frame_crc(check, last_byte);
  }
  step = take_byte(0, "Time out inside block");
  if (step != flow::go_on) return step;
  if (last_byte != uint8_t(check >> 8)) return request_resend(); // the second is not read
  step = take_byte(0, "Time out inside block");
  if (step != flow::go_on) return step;
  if (last_byte != uint8_t(check)) return request_resend();

  switch (type) {
    case b_header: return on_header();
    case b_data: return on_data();
    case b_end: return on_end();
    default: return on_init();
  }
}

} // namespace

flow key_test() {
  if (escape_taken()) {
    send_give_up_burst();
    return fail_receive("5 quick CTRL-X to abort tx");
  }
  return flow::go_on;
}

void release_pause() {
  // One step, so that no byte dropped under the flag is answered with a
  // b_xoff after the pause is over (it would stop the sender again).
  interrupts_off();
  xoff_sent.store(0);
  xoff_requests.store(0);
  interrupts_on();
}

void send_xon() {
  // As built for the header byte: a b_xon received from the other side
  // would have left its own in the buffer.
  frame_buffers.b_xon[2] = uint8_t(256 - header_byte);
  send_frame(b_xon);
}

flow take_byte(uint16_t ticks, const char* timeout_message) {
  if (replay_byte(ticks)) return flow::go_on;
  if (xoff_sent.load() && rx_count.load() == 0) return end_pause();
  if (read_byte(ticks) != 0) {
    // ESC ends the wait at once; it is taken here as between data bytes.
    if (const flow step = key_test(); step != flow::go_on) return step;
    return fail_receive(timeout_message);
  }
  return flow::go_on;
}

flow run_data_phase() {
  for (;;) {
    flow step;
    if (overrun_reached()) {
      // Bytes were lost to a full ring.  What came before them is whole and
      // has been taken (a receiver that fell a ringful behind keeps the
      // blocks in it); everything from the last good block is asked for
      // again (the b_nak empties the ring).
      step = request_resend();
      if (step != flow::go_on) return step;
      continue;
    }
    if (still_for_long()) {
      send_give_up_burst();
      return fail_receive("Error: the file did not grow for 89 s");
    }
    step = take_byte(byte_ticks, "Time out or carrier");
    if (step != flow::go_on) return step;
    const bool first_byte = awaiting_first_byte;
    awaiting_first_byte = false;
    if (last_byte == header_byte) {
      step = parse_frame();
    } else if (block_full()) {
      step = request_resend();
    } else if (last_byte == first_header_byte && first_byte && announced_again_under_22()) {
      // The sender did not get the b_ack: it is answered again under 22.
      header_byte = first_header_byte;
      build_frames();
      step = on_init();
    } else if (beyond_size()) {
      step = refuse_beyond_size();
    } else {
      store_data_byte(last_byte);
      pause_when_full();
      step = key_test();
    }
    if (step != flow::go_on) return step;
  }
}

} // namespace receiving
