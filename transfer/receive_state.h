// The receiving side's state for one call of receive_file, and the routines
// that its files share.  How a receive runs:
//
//   set-up -> start handshake -> place_file -> data phase -> ended
//                                    ^             |
//                                    +-- b_init ---+   (the sender started over)
//
// While data arrives, the file is written under bad_name; it gets
// target_name only after b_end has been checked and the data is on disk, so
// a failure or a crash always leaves the partial under bad_name, where the
// next receive of the same announcement continues it.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/folder_files.h"

namespace receiving {

constexpr uint16_t block_room = 4096;        // the largest block a sender sends
constexpr uint16_t stream_buffer_size = 8192; // write buffer of the file
constexpr int16_t xoff_threshold = 15872;     // 512 short of the 16384-byte ring
constexpr int name_room = 272;                // a host file name and a suffix

// How a step of the receive ends.
enum class flow {
  go_on,   // carry on with the next step
  ended,   // the receive is over; its result is in `result`
  restart, // a b_init arrived in the data stream: place the file again
};

extern uint8_t* block_buf;
extern uint16_t block_len;
extern uint16_t running_crc;
extern uint32_t file_offset;
// The file_size of the announcement being received, kept apart from the
// b_init buffer, which a damaged frame in the stream can overwrite.
extern uint32_t announced_size;
extern uint32_t announced_time; // its file_time, for the same reason
extern char target_name[name_room];
extern char bad_name[name_room];
extern FILE* receive_stream; // the partial file, under bad_name
extern char* stream_buf;
extern int folder_fd; // the current directory, where every name is looked up
// An open descriptor of the partial file that holds its exclusive lock for
// the whole receive, and tells which file it is; -1 when none is open.
extern int guard_fd;
// Under "/off", an open descriptor of the old target_name that holds it
// (as guard_fd holds the partial) until it is replaced; -1 when none.
extern int target_guard_fd;
// The partial is this run's own (made, or emptied under "/off") and no
// byte has been written to it: it holds nothing, and is removed when the
// run moves on (a new announcement) or ends.
extern bool partial_unused;
// Partial files kept aside under a name of their own in this run, and the
// announcements after the first that differ from the one before: both
// are bounded, so that a sender that starts over and over leaves few files
// and does not hold the receive for ever.
extern int kept_aside;
// The tick count when the file last grew, or when the run's first
// announcement was placed: whatever frames come, a file that does not grow
// for long ends the receive.  grown_to is how far the data had come then,
// the block being received included, or where it comes again from since.
extern uint32_t grown_at;
extern uint32_t grown_to;
extern int placements;
extern int restarts;
// A continued partial's length: the data below it is compared with what is
// on disk, not written.
extern uint32_t verify_end;
extern uint32_t unflushed; // bytes written since the last flush to the disk began
// b_nak frames sent since the last block that brought data.
extern int16_t nak_total;
// "/off" found an old target_name: it is replaced only at the successful end.
extern bool replace_target;
extern const char* given_name; // the name from the command line, or null
extern int16_t result;         // the result of receive_file once a step has ended

// receive_file.cpp
// A name into one of last_receive's fields.
void note_name(char* field, const char* name);
// Giving up: the Ctrl-X burst twice, since a sender's flush can swallow one.
void send_give_up_burst();
flow end_receive(int16_t value);
// The result for a receive that ended at this offset.
int16_t receive_result(uint32_t offset);

// receive_names.cpp
// Chooses target_name and bad_name; null, or the message for a refused name.
const char* choose_names(const char* given);
void make_bad_name(const char* target, char* bad);

// receive_place.cpp
flow place_file();

// receive_partial.cpp
// The CAN burst twice, the message, -1 (with errno's cause for the second).
flow refuse(const char* message);
flow refuse_for(const char* what, const char* name);
// A file that someone else holds (file_hold in platform/folder_files.h):
// "NAME in use by another receive" or "... program".
flow refuse_held(const char* name, file_hold hold);
// Under "/off": the old target_name is held until the new file replaces
// it; refused when another program has it locked.
flow hold_target();
// bad_name as it is on disk: a new partial, this one continued, or another
// one kept aside first.  Sets file_offset, verify_end and guard_fd.
flow take_partial();
flow open_fresh_partial();
// An old partial moved to a free name beside it ("Kept old X as Y").
flow keep_old_partial();
// The continued partial's tail differs from the data sent again: it is kept
// aside and a new partial begins at 0.
flow start_partial_anew();

// receive_data.cpp
flow run_data_phase();
// The next byte of the data stream into last_byte; a pause whose ring has
// drained is ended first, so that the byte can come at all.
flow take_byte(uint16_t ticks, const char* timeout_message);
// ESC typed: the sender is told with the burst and the receive fails,
// keeping its partial; otherwise go_on (another key is dropped).
flow key_test();
// The pause is over: xoff_sent clear and no b_xoff left to answer.
void release_pause();
void send_xon();

// receive_lost_ack.cpp
// The b_init just answered, kept for telling its repeat from data.
void remember_answered_init();
// Set while nothing has been taken from the data stream since the b_ack:
// only there can a b_init under header byte 22 be a repeat.
extern bool awaiting_first_byte;
// With 22 just taken as the stream's first byte: true when it began a
// repeat of the b_init answered, now in the b_init buffer; otherwise what
// was read ahead is replayed.
bool announced_again_under_22();
// The next byte given back, into last_byte.  ticks as for read_byte: a
// non-zero value starts the deadline from the moment the byte came.
bool replay_byte(uint16_t ticks);
void forget_replay();

// receive_resend.cpp
flow request_resend();
// Another b_nak may still be sent before the b_nak limit is reached.
bool resend_budget_left();

// receive_growth.cpp
// Whether the data has not moved on for the bound; called for every byte.
bool still_for_long();
// The data comes again from file_offset: what comes is growth from there.
void data_again_from_offset();

// receive_disk.cpp
flow fail_receive(const char* message);
// A failure of the disk: the sender is told with the burst, the partial kept.
flow fail_on_disk(const char* what);
enum class block_stored { written, differs, failed };
// block_buf at file_offset: compared with the disk below verify_end,
// appended above it.
block_stored store_block();
void close_partial(); // its write buffer and its lock too
void release_stream_buffer();
// b_end checked: the last bytes written, the file on disk and given its name.
flow finish_file();

} // namespace receiving
