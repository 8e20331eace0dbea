// Text video memory: 80 x 25 cells of character and attribute, at segment
// B800h (colour) or B000h (monochrome), offset (row * 80 + column) * 2.
// The virtual PC has one adapter; both segments reach the same cells.
// Accesses are single bytes or whole cells, as the processor would make them.
#pragma once
#include <cstdint>

constexpr uint16_t video_columns = 80;
constexpr uint16_t video_rows = 25;
constexpr uint16_t video_bytes = video_columns * video_rows * 2;

void video_write_byte(uint16_t segment, uint16_t offset, uint8_t value);
uint8_t video_read_byte(uint16_t segment, uint16_t offset);
// One 16-bit store of character and attribute.
void video_write_cell(uint16_t segment, uint16_t offset, uint8_t character, uint8_t attribute);

// Something outside video memory changed what a terminal shows (the
// progress figures of a one-line display).
void video_touch();

// The cursor shape last set by BIOS service 01h (start line << 8 | end line).
uint16_t video_cursor_shape();
