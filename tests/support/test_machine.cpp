/*
 * Boots the virtual PC around the test's own clock, in-memory lines and scripted keyboard, then
 * resets the program's modules one by one. Lines are made lazily: the wire callback runs when a
 * port is first touched, and line() forces that when a test asks earlier. Screen queries read
 * text-mode video memory cell by cell.
 */
#include "tests/support/test_machine.h"

#include "tests/support/scripted_keys.h"

#include "control/command_line.h"
#include "control/outcome_line.h"
#include "link/frames.h"
#include "serial/serial_line.h"
#include "transfer/batch_account.h"
#include "transfer/receive_file.h"

#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/machine.h"
#include "platform/video.h"
#include "screen/status_form.h"

test_machine::test_machine(bool paced_lines, bool uarts_are_8250) {
  machine_config config;
  config.clock = &clock;
  config.uarts_are_8250 = uarts_are_8250;
  auto keys = std::make_unique<scripted_keys>(clock);
  // The raw pointer is taken before the move, since the machine owns the keyboard from then on and
  // press_at still has to reach it.
  keys_ = keys.get();
  config.terminal = std::move(keys);
  // Capturing this lets com1_refused and wired_bps be read when a port is wired, so a test may set
  // them after construction but before first use.
  config.wire = [this, paced_lines](int com, std::string& error) -> std::unique_ptr<host_line> {
    if (com == 1 && !com1_refused.empty()) {
      error = com1_refused;
      return nullptr;
    }
    auto line = std::make_unique<memory_line>();
    line->paced_by_uart = paced_lines;
    line->starting_format.bps = wired_bps;
    lines_[com - 1] = line.get();
    return line;
  };
  machine_boot(std::move(config));
  // Every test starts as a fresh run would, whatever ran before it in
  // this process.
  serial_reset();
  frames_reset();
  status_form_reset();
  receiver_reset();
  batch_reset();
  command_line_reset();
  forget_outcome();
}

test_machine::~test_machine() { machine_shutdown(); }

memory_line& test_machine::line(int com_number) {
  if (!lines_[com_number - 1]) {
    // Wire the port now by touching its scratch register, as a program's first access would.
    static const uint16_t bases[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    port_in(uint16_t(bases[com_number - 1] + 7));
  }
  return *lines_[com_number - 1];
}

std::string test_machine::text_at(int row, int column, int width) {
  std::string text;
  // Text past column 79 is cut off instead of running into the next row. Each cell takes two
  // bytes, the character first: row 1, column 5 is at offset (80 + 5) * 2 = 170, its attribute at
  // 171.
  for (int c = column; c < column + width && c < 80; ++c)
    text += char(video_read_byte(0xB800, uint16_t((row * 80 + c) * 2)));
  return text;
}

std::string test_machine::row_text(int row) { return text_at(row, 0, 80); }

std::string test_machine::field_text(const status_field& field) {
  return text_at(field.row, field.column, field.width);
}

uint8_t test_machine::attribute_at(int row, int column) {
  return video_read_byte(0xB800, uint16_t((row * 80 + column) * 2 + 1));
}

void test_machine::press(uint16_t key) { keyboard_push(key); }

void test_machine::press_at(int64_t due_ns, uint16_t key) { keys_->press_at(due_ns, key); }

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
