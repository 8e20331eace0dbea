// The run, a straight line: status screen up, options, port text, line
// open, one transfer, line closed, end alarm, dump, screen back, exit status.
#include "control/program.h"

#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/command_line_advice.h"
#include "control/outcome_line.h"
#include "platform/cpu.h"
#include "platform/files.h"
#include "platform/progress_line.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"
#include "transfer/receive_batch.h"
#include "transfer/send_batch.h"

namespace {

constexpr uint8_t ctrl_break_vector = 0x1B;
constexpr uint8_t ctrl_c_vector = 0x23;
// Rows 0..16, columns 0..79, two bytes a cell.
constexpr uint16_t form_bottom = 16;
constexpr uint16_t form_right = 79;
uint8_t screen_save[form_save_bytes];

uint16_t saved_row, saved_column;
interrupt_handler saved_ctrl_break, saved_ctrl_c;

void put_up_status_form() {
  screen_init(screen);
  set_snow_check(0, screen);
  read_cursor(saved_row, saved_column);
  draw_status_form(screen_save); // black on cyan, the window saving what it covers
  show_cursor(0);
  set_attribute(15, 0, screen); // bright white on black
}

constexpr const char file_not_found[] = "File not found";

// A word after the option word that holds an option and names no file was
// meant as an option: "File not found" in the file's place, the usage line
// after it.  With no file of the batch there at all, the line is never
// opened; the files that are there go, and the others are refused by name.
const char* sender_names_error(int argc, char** argv) {
  bool any_there = false;
  for (int i = 2; i < argc; ++i) {
    const bool there = file_exists(argv[i]);
    if (!there && holds_an_option(argv[i])) return i == 2 ? file_not_found : usage_line;
    any_there = any_there || there;
  }
  return any_there ? nullptr : file_not_found;
}

// Step 2 and 3 of the run; false (the message shown) when the command line
// is wrong.
bool read_command_line(int argc, char** argv) {
  const char* error = argc < 2 ? usage_line : nullptr;
  if (argc >= 2) {
    read_options(argv[1]);
    if (sender_flag) error = sender_names_error(argc, argv);
    // A file that is not there is told before "/debug" and "/off" are read.
    if (error != file_not_found) read_late_options(argv[1]);
  }
  if (error) {
    show_field(field_message, error);
    return false;
  }
  return true;
}

void show_port_text() {
  char text[24];
  compose_port_text(text);
  set_attribute(0, 3, screen);
  move_to(15, 48, screen);
  write_text(text, screen);
}

void open_line() {
  prepare_line(speed_code, speed_divisor);
  if (no_speed) set_no_speed();
  if (!bbs_mode) {
    saved_ctrl_break = get_vector(ctrl_break_vector);
    saved_ctrl_c = get_vector(ctrl_c_vector);
    set_vector(ctrl_break_vector, ignore_interrupt);
    set_vector(ctrl_c_vector, ignore_interrupt);
  }
  start_line();
  set_attribute(15, 3, screen); // bright white on cyan for the transfer
}

void close_the_line() {
  close_line();
  if (!bbs_mode) {
    set_vector(ctrl_break_vector, saved_ctrl_break);
    set_vector(ctrl_c_vector, saved_ctrl_c);
  }
}

// Failure is -1 from either side; anything else is success.
bool transfer(int argc, char** argv) {
  if (sender_flag) return send_batch(std::vector<std::string>(argv + 2, argv + argc)) != -1;
  return receive_batch(argc >= 3 ? argv[2] : nullptr) != -1;
}

void end_of_run() {
  calibrate_delay();
  // Before "HIT me" shows, not after: taking the key waits out the
  // processor's lead, long enough for the prompt to be seen and answered,
  // and that answer was dropped as typed ahead.
  drop_key_typed_ahead();
  move_to(15, 48, screen);
  write_text("HIT me ...          ", screen); // covers the port text
  progress_line_prompt("HIT me ... (press a key)"); // where the form is not shown
  sound_alarm_until_key();
  if (debug_dump) write_debug_dump();
}

void restore_screen() {
  restore_block(0, form_right, 0, form_bottom, screen_save, screen);
  show_cursor(1);
  place_cursor(saved_row, saved_column);
}

} // namespace

void ignore_interrupt() {}

int run_program(int argc, char** argv) {
  int exit_status = 0;
  remember_typed_words(argc, argv); // before the option word is lower-cased
  put_up_status_form();
  if (read_command_line(argc, argv)) {
    if (speed_code == 0) detect_line_bps();
    show_port_text();
    open_line();
    if (!transfer(argc, argv)) exit_status = 1;
    close_the_line();
  } else {
    exit_status = 1;
  }
  if (!bbs_mode) end_of_run();
  remember_outcome(); // the form's last message, before the screen goes back
  restore_screen();
  return exit_status;
}
