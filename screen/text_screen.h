// Direct text-screen access: the screen record, writing characters at a
// write position, optional retrace waits, frames, the exploding window,
// saving and restoring rectangles, and the BIOS video services in use.
#pragma once
#include <cstdint>

struct screen_record {
  uint16_t write_offset;   // byte offset of the next cell written
  uint16_t screen_segment; // B000h or B800h
  uint16_t status_port;    // 3BAh or 3DAh
  uint16_t attribute;      // low byte used
  uint16_t snow_check;     // 1: wait for a retrace before each video access
};
extern screen_record screen; // the one record of the program

void screen_init(screen_record& record);
int16_t detect_adapter(); // 0 monochrome, 1 colour graphics, 2 enhanced
uint8_t get_video_mode(uint8_t& columns);
void set_video_mode(uint8_t mode);
void set_display_page(uint8_t page);
void move_to(uint16_t row, uint16_t column, screen_record& record);
void set_attribute(uint8_t foreground, uint8_t background, screen_record& record);
void set_snow_check(int16_t on, screen_record& record);
void write_char(uint8_t character, screen_record& record);
void write_text(const char* text, screen_record& record);
void save_block(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom, uint8_t* buffer,
                screen_record& record);
void restore_block(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
                   const uint8_t* buffer, screen_record& record);
void draw_frame(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom, int16_t style,
                screen_record& record);
void scroll_up(uint8_t lines, uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
               uint8_t attribute);
void explode_window(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom, uint8_t* save,
                    int16_t style, screen_record& record);
void place_cursor(uint16_t row, uint16_t column);
void read_cursor(uint16_t& row, uint16_t& column);
void show_cursor(int16_t on);
