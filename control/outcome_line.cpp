#include "control/outcome_line.h"

#include <cstdio>
#include <string>
#include <unistd.h>

#include "platform/host_line.h"

#include "platform/video.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"

namespace {

// The message row as it stands on the screen, from the message field's
// start to the frame ("** possible recovery **" included), trimmed.
std::string message_row() {
  std::string text;
  const int row = field_message.row;
  for (int column = field_message.column; column < 78; ++column) {
    uint8_t c = video_read_byte(screen.screen_segment, uint16_t((row * 80 + column) * 2));
    if (column == 67 && c == 0xB3) break; // the form's line before the time figure
    text += (c >= 0x20 && c < 0x7F) ? char(c) : ' ';
  }
  size_t end = text.find_last_not_of(' ');
  size_t begin = text.find_first_not_of(' ');
  if (end == std::string::npos) return "";
  text = text.substr(begin, end - begin + 1);
  // Collapse the blanks between a message and its recovery note.
  std::string collapsed;
  for (char c : text)
    if (!(c == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed += c;
  return collapsed;
}

std::string remembered;

} // namespace

void remember_outcome() { remembered = message_row(); }

void forget_outcome() { remembered.clear(); }

void report_outcome(int exit_status) {
  // A door on the caller's pty has standard error on the line itself:
  // nothing but protocol may go there.
  if (carries_the_line(STDERR_FILENO)) return;
  std::string message = remembered;
  // A transfer that went well leaves the start's "On line ..." on the form.
  if (message.empty() || (exit_status == 0 && message == "On line ..."))
    message = exit_status == 0 ? "transfer complete" : "failed";
  std::fprintf(stderr, "kestrel: %s (exit status %d)\n", message.c_str(), exit_status);
}
