// A colour graphics adapter shows snow when video memory is touched while
// it draws; during a horizontal retrace it does not.  Each access first lets
// a retrace already under way pass (too little of it may be left), then waits
// with interrupts off for the next one to begin, so that nothing delays the
// access past its end.
//
// These loops do not call cpu_idle(): a retrace begins within one line
// period, far sooner than the events cpu_idle() waits for, and each status
// read already takes its time (the virtual PC answers it at the signal's
// next edge), so nothing spins.
#include "screen/retrace.h"

#include "platform/cpu.h"
#include "platform/ports.h"
#include "platform/video.h"

namespace {

constexpr uint8_t retrace_bit = 0x01;

// Returns with interrupts off, at the start of a retrace.
void wait_for_retrace_start(uint16_t status_port) {
  while ((port_in(status_port) & retrace_bit) != 0) {
  }
  interrupts_off();
  while ((port_in(status_port) & retrace_bit) == 0) {
  }
}

} // namespace

void store_in_retrace(const screen_record& record, uint16_t offset, uint8_t value) {
  wait_for_retrace_start(record.status_port);
  video_write_byte(record.screen_segment, offset, value);
  interrupts_on();
}

uint8_t load_in_retrace(const screen_record& record, uint16_t offset) {
  wait_for_retrace_start(record.status_port);
  uint8_t value = video_read_byte(record.screen_segment, offset);
  interrupts_on();
  return value;
}
