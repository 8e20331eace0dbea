// Timer channel 2 with its mode register, the speaker port 61h, and the CRT
// status ports whose retrace bit paces an animation.  Channel 2 in mode 0
// (interrupt on terminal count) is a one-shot: its output, bit 5 of port
// 61h, falls when the count is loaded and rises when it has run out, and a
// halted processor is woken then.
#include "platform/machine.h"
#include "platform/machine_internal.h"

namespace {
uint8_t port61 = 0x30;
uint16_t channel2_divisor = 0;
bool low_byte_next = true;
uint8_t channel2_mode = 3;
int64_t count_ends_ns = -1; // mode 0: when the output rises again
constexpr uint8_t port61_timer2_out = 0x20;
constexpr int64_t timer_hz = 1193182;

// The retrace signal: on for a short part of each period.  A status read
// finds the signal at its next edge, so the classic "wait while set, wait
// until set" loops pace each access without spinning.
constexpr int64_t retrace_half_period_ns = 60000;
int64_t unwatched_phase = 0;

uint8_t speaker_port_in(uint16_t port) {
  if (port == 0x61) {
    return timer_next_event_ns() >= 0 ? uint8_t(port61 & ~port61_timer2_out) : uint8_t(port61 | port61_timer2_out);
  }
  if (port == 0x42) return uint8_t(channel2_divisor);
  return 0xFF;
}

void speaker_port_out(uint16_t port, uint8_t value) {
  if (port == 0x43) {
    if ((value >> 6) != 2) return; // another channel's mode
    low_byte_next = true; // a new mode: the count comes low byte first
    channel2_mode = uint8_t((value >> 1) & 7);
    count_ends_ns = -1;
  } else if (port == 0x42) {
    if (low_byte_next) channel2_divisor = uint16_t((channel2_divisor & 0xFF00) | value);
    else channel2_divisor = uint16_t((channel2_divisor & 0x00FF) | value << 8);
    low_byte_next = !low_byte_next;
    // The count is whole with its high byte: a one-shot starts (0 counts 65536).
    if (low_byte_next && channel2_mode == 0) {
      const int64_t counts = channel2_divisor == 0 ? 65536 : channel2_divisor;
      count_ends_ns = machine_clock().now_ns() + counts * 1'000'000'000 / timer_hz;
    }
  } else if (port == 0x61) {
    const uint8_t before = port61;
    port61 = value;
    bool sounding = (value & 3) == 3;
    if (sounding && (before & 3) != 3 && channel2_divisor) terminal_bell();
  }
}

uint8_t crt_status_in(uint16_t) {
  int64_t phase;
  if (machine_has_terminal() || machine_clock().controlled()) {
    // The read is answered at the signal's next edge, in the processor's
    // time: the host sleeps it off later, a frame at a time.
    phase = processor_now_ns() / retrace_half_period_ns + 1;
    processor_move_to(phase * retrace_half_period_ns);
  } else {
    // Nobody sees the screen: nothing is animated in real time, and the
    // signal simply changes at every read.
    phase = ++unwatched_phase;
  }
  // Bit 0: retrace under way on odd half periods; bit 3: vertical retrace.
  return (phase & 1) ? 0x09 : 0x00;
}

void ignore_write(uint16_t, uint8_t) {}
} // namespace

// Once the count has run out there is nothing more to wake for, whether or
// not the program looked.
int64_t timer_next_event_ns() {
  if (count_ends_ns >= 0 && machine_clock().now_ns() >= count_ends_ns) count_ends_ns = -1;
  return count_ends_ns;
}

void speaker_reset() {
  port61 = 0x30;
  channel2_divisor = 0;
  low_byte_next = true;
  channel2_mode = 3;
  count_ends_ns = -1;
  for (uint16_t port : {0x42, 0x43, 0x61}) ports_attach(port, speaker_port_in, speaker_port_out);
  for (uint16_t port : {0x3BA, 0x3DA}) ports_attach(port, crt_status_in, ignore_write);
}
