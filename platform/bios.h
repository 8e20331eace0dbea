// The BIOS services and data that the logic uses.
#pragma once
#include <cstdint>

#include "platform/boundary.h"

// Serial service 00h on interrupt 14h: initialise COM(index+1) with the
// parameter byte (speed in bits 7..5, parity 4..3, stop bits 2, length 1..0).
void init_com_port(uint8_t index, uint8_t parameters);

// The timer tick count at 0000:046Ch: ticks of 65536/1193180 s since local
// midnight, back to 0 at midnight, read as one value.  Inline, as a reader
// may poll it for every byte: the count last read serves the next reads
// until the clock is read again (bios.cpp says when).
struct bios_tick_reading {
  uint32_t tick = 0;
  int reads_left = 0; // reads it still serves
};
extern bios_tick_reading bios_last_tick;
uint32_t tick_count_from_clock();
[[gnu::always_inline]] inline uint32_t tick_count() {
  boundary.tick_read = true; // its idle waits for the next tick edge
  if (--bios_last_tick.reads_left > 0) return bios_last_tick.tick;
  return tick_count_from_clock();
}

// Calendar time: seconds since 1 January 1970.
uint32_t calendar_time();

// A byte of the BIOS data area at segment 0040h (0010h equipment byte,
// 0087h the enhanced adapter's information byte).
uint8_t bios_data_byte(uint16_t offset);

// Video services on interrupt 10h.
uint8_t bios_get_video_mode(uint8_t& columns);                    // 0Fh
void bios_set_video_mode(uint8_t mode);                           // 00h
void bios_set_display_page(uint8_t page);                         // 05h
void bios_set_cursor_shape(uint8_t start_line, uint8_t end_line); // 01h (CH, CL)
void bios_set_cursor_position(uint8_t page, uint8_t row, uint8_t column);     // 02h
void bios_get_cursor_position(uint8_t page, uint8_t& row, uint8_t& column);   // 03h
// 06h: scroll the window up by lines (0 = clear it), filling with blanks in attribute.
void bios_scroll_up(uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                    uint8_t bottom, uint8_t right);

// The virtual PC's configuration of its BIOS data area (tests use it to
// stand in for other adapters).
void bios_poke_data_byte(uint16_t offset, uint8_t value);
