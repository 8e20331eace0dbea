// The screen record, the write position and attribute, and every access to
// video memory (single characters, text, rectangles), with or without the
// wait for a horizontal retrace that keeps a colour graphics adapter from
// showing snow.
#include "screen/text_screen.h"

#include "platform/bios.h"
#include "platform/video.h"
#include "screen/retrace.h"

screen_record screen;

void screen_init(screen_record& record) {
  uint8_t columns = 0; // the form assumes 80 columns whatever is reported
  uint8_t mode = get_video_mode(columns);
  if (mode != 2 && mode != 3 && mode != 7) set_video_mode(2);

  switch (detect_adapter()) {
  case 0:
    record.screen_segment = 0xB000;
    record.status_port = 0x3BA;
    record.snow_check = 0;
    break;
  case 1:
    record.screen_segment = 0xB800;
    record.status_port = 0x3DA;
    record.snow_check = 1;
    break;
  default:
    record.screen_segment = 0xB800;
    record.status_port = 0x3DA;
    record.snow_check = 0;
    break;
  }
  record.write_offset = 0;
  record.attribute = 7;
  set_display_page(0);
}

int16_t detect_adapter() {
  // An enhanced adapter keeps an information byte; bit 3 clear means it is
  // the active display.
  uint8_t enhanced = bios_data_byte(0x87);
  if (enhanced != 0 && (enhanced & 0x08) == 0) return 2;
  // Equipment byte bits 5..4 = 11: initial video mode monochrome 80 x 25.
  return (bios_data_byte(0x10) & 0x30) == 0x30 ? 0 : 1;
}

void move_to(uint16_t row, uint16_t column, screen_record& record) {
  record.write_offset = uint16_t((row * video_columns + column) * 2);
}

void set_attribute(uint8_t foreground, uint8_t background, screen_record& record) {
  record.attribute = uint16_t(background * 16 | foreground);
}

void set_snow_check(int16_t on, screen_record& record) { record.snow_check = on != 0 ? 1 : 0; }

void write_char(uint8_t character, screen_record& record) {
  uint8_t attribute = uint8_t(record.attribute);
  if (record.snow_check == 1) {
    store_in_retrace(record, record.write_offset, character);
    store_in_retrace(record, uint16_t(record.write_offset + 1), attribute);
  } else {
    video_write_cell(record.screen_segment, record.write_offset, character, attribute);
  }
  record.write_offset = uint16_t(record.write_offset + 2);
}

void write_text(const char* text, screen_record& record) {
  // No stop at the end of a row: the text goes on at column 0 of the next.
  for (; *text != '\0'; ++text) write_char(uint8_t(*text), record);
}

void save_block(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom, uint8_t* buffer,
                screen_record& record) {
  bool wait = record.snow_check == 1;
  for (uint32_t row = top; row <= bottom; ++row) {
    for (uint32_t column = left; column <= right; ++column) {
      uint16_t offset = uint16_t((row * video_columns + column) * 2);
      for (int half = 0; half < 2; ++half) {
        uint16_t at = uint16_t(offset + half);
        *buffer++ = wait ? load_in_retrace(record, at) : video_read_byte(record.screen_segment, at);
      }
    }
  }
}

void restore_block(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom,
                   const uint8_t* buffer, screen_record& record) {
  bool wait = record.snow_check == 1;
  for (uint32_t row = top; row <= bottom; ++row) {
    for (uint32_t column = left; column <= right; ++column) {
      uint16_t offset = uint16_t((row * video_columns + column) * 2);
      if (wait) {
        store_in_retrace(record, offset, buffer[0]);
        store_in_retrace(record, uint16_t(offset + 1), buffer[1]);
      } else {
        video_write_cell(record.screen_segment, offset, buffer[0], buffer[1]);
      }
      buffer += 2;
    }
  }
}
