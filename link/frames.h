// The wire format: the header byte, the nine frames and their buffers, the
// CRC, the start byte and the Ctrl-X burst; sending and receiving one frame;
// choosing the header byte for a file.
//
// Frame layout (offsets from the header byte; fields little-endian, the
// trailing frame_check high byte first):
//   b_return 1: return_offset u32            6 bytes + check
//   b_init   2: file_name[14] file_time u32 new_header u8 reserved u8 file_size u32   26 + check
//   b_end    3: end_crc u16                  4 + check
//   b_header 4: neg_header u8                3 + check
//   b_data   5: data_offset u32 data_crc u16 8 + check
//   b_ack    6: ack_offset u32               6 + check
//   b_xon   17: neg_header u8                3 + check
//   b_xoff  19: xoff_offset u32              6 + check
//   b_nak   21: nak_offset u32               6 + check
#pragma once
#include <cstdint>
#include <cstdio>

constexpr int16_t b_return = 1;
constexpr int16_t b_init = 2;
constexpr int16_t b_end = 3;
constexpr int16_t b_header = 4;
constexpr int16_t b_data = 5;
constexpr int16_t b_ack = 6;
constexpr int16_t b_xon = 17;
constexpr int16_t b_xoff = 19;
constexpr int16_t b_nak = 21;
constexpr int16_t ctrl_x = 24;

constexpr uint8_t start_byte = 0x53; // 'S'
constexpr uint8_t can_byte = 24;
constexpr uint8_t first_header_byte = 22;
constexpr int file_name_size = 14; // 13 characters and the terminator

// Whether a value can serve as the header byte.  0 is where a frame search
// starts (every search would find a header at once), 24 is CAN (every search
// would look like the start of a Ctrl-X burst), and 255 is never chosen by a
// sender; an announcement of one of them is refused.
constexpr bool usable_header_byte(uint8_t value) { return value != 0 && value != can_byte && value != 255; }

extern uint8_t header_byte;

struct frame_buffer_set {
  uint8_t b_return[6];
  uint8_t b_init[26];
  uint8_t b_end[4];
  uint8_t b_header[3];
  uint8_t b_data[8];
  uint8_t b_ack[6];
  uint8_t b_xon[3];
  uint8_t b_xoff[6];
  uint8_t b_nak[6];
};
extern frame_buffer_set frame_buffers;
// The header byte, the buffers and the b_xoff answers as a fresh run finds
// them (tests).
void frames_reset();

// The buffer and the length before the check of a frame type; null and 0
// for anything that is not one of the nine types.
uint8_t* frame_buffer(int16_t type);
int16_t frame_length(int16_t type);
// The bad-check code of a frame type (-2 .. -10).
int16_t bad_check_code(int16_t type);

uint16_t frame_crc(uint16_t crc, uint8_t byte);
// Also makes read_byte answer the receive interrupt's b_xoff requests while
// it waits (serve_xoff_requests as its read_wait_hook).
void build_frames();

void send_frame(int16_t type);
// Send the b_xoff frames that the receive interrupt asked for; called at the
// main line's safe points (between frames, and while read_byte waits).
void serve_xoff_requests();
void xoff_answers_reset();
int16_t receive_frame(int16_t ticks, int16_t mode);
bool check_ctrl_x_run(int16_t count);
uint8_t choose_header_byte(FILE* file);

// Little-endian field access.
inline uint32_t read_le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t read_le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void write_le32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
inline void write_le16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The named fields of the frame buffers.
inline uint32_t ack_offset() { return read_le32(frame_buffers.b_ack + 2); }
inline void set_ack_offset(uint32_t v) { write_le32(frame_buffers.b_ack + 2, v); }
inline uint32_t nak_offset() { return read_le32(frame_buffers.b_nak + 2); }
inline void set_nak_offset(uint32_t v) { write_le32(frame_buffers.b_nak + 2, v); }
inline uint32_t return_offset() { return read_le32(frame_buffers.b_return + 2); }
inline void set_return_offset(uint32_t v) { write_le32(frame_buffers.b_return + 2, v); }
inline uint32_t xoff_offset() { return read_le32(frame_buffers.b_xoff + 2); }
inline void set_xoff_offset(uint32_t v) { write_le32(frame_buffers.b_xoff + 2, v); }
inline uint32_t data_offset() { return read_le32(frame_buffers.b_data + 2); }
inline void set_data_offset(uint32_t v) { write_le32(frame_buffers.b_data + 2, v); }
inline uint16_t data_crc() { return read_le16(frame_buffers.b_data + 6); }
inline void set_data_crc(uint16_t v) { write_le16(frame_buffers.b_data + 6, v); }
inline uint16_t end_crc() { return read_le16(frame_buffers.b_end + 2); }
inline void set_end_crc(uint16_t v) { write_le16(frame_buffers.b_end + 2, v); }
inline char* file_name() { return reinterpret_cast<char*>(frame_buffers.b_init + 2); }
inline uint32_t file_time() { return read_le32(frame_buffers.b_init + 16); }
inline void set_file_time(uint32_t v) { write_le32(frame_buffers.b_init + 16, v); }
inline uint8_t new_header() { return frame_buffers.b_init[20]; }
// Reserved in a run of one file (sent as 0): how many files of a batch follow.
inline uint8_t files_after() { return frame_buffers.b_init[21]; }
inline void set_files_after(uint8_t v) { frame_buffers.b_init[21] = v; }
inline void set_new_header(uint8_t v) { frame_buffers.b_init[20] = v; }
inline uint32_t file_size() { return read_le32(frame_buffers.b_init + 22); }
inline void set_file_size(uint32_t v) { write_le32(frame_buffers.b_init + 22, v); }
