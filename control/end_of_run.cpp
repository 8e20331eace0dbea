// The end-of-run alarm and the "/debug" dump of the receive ring.
#include <cstdio>

#include "control/program.h"
#include "platform/keyboard.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"

namespace {

// About 2.4 s: 880/440 Hz six times, a pause, a rising sweep, a pause.
void alarm_cycle() {
  for (int i = 0; i < 6; ++i) {
    play_tone(880, 5);
    play_tone(440, 5);
  }
  delay_10ms(50);
  for (int16_t frequency = 300; frequency <= 3000; frequency += 100) play_tone(frequency, 1);
  delay_10ms(100);
}

} // namespace

void drop_key_typed_ahead() {
  if (key_pending()) read_key();
}

void sound_alarm_until_key() {
  while (!key_pending()) alarm_cycle();
  read_key();
}

void write_debug_dump() {
  // Ring order, as it stands: the first byte of the ring first.
  FILE* dump = std::fopen("serial.dat", "wb");
  if (!dump) return; // no dump, and nothing to report
  std::fwrite(rx_ring, 1, sizeof rx_ring, dump);
  std::fclose(dump);
}
