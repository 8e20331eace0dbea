// The outcome line's text: a good run says so whatever the form's message
// row was left showing, a failure gives the form's message and a hint where
// one helps.
#include <gtest/gtest.h>
#include <unistd.h>

#include "control/outcome_line.h"
#include "link/frames.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "tests/support/test_machine.h"


TEST(OutcomeLine, HintsWhereOneHelps) {
  test_machine m;
  uint8_t save[form_save_bytes];
  screen_init(screen);
  draw_status_form(save);
  const struct {
    const char* message;
    const char* text;
  } rows[] = {
      {"File exists", "File exists: use /off to replace it"},
      {"Ctrl-X abort", "Ctrl-X abort: the other side gave up"},
      {"End with Ctrl-X", "End with Ctrl-X: the other side gave up"},
      {"Error: no 'S' of start", "Error: no 'S' of start: no answer from the receiver"},
      {"No ACK from bloco_inicio", "No ACK from bloco_inicio: no answer from the receiver"},
      {"WARNING: end Tx with no answer", "WARNING: end Tx with no answer: no answer from the receiver"},
      {"Error on initialize block", "Error on initialize block: no answer from the sender"},
      {"Carrier lost", "Carrier lost"},
      {"File not found", "File not found"},
  };
  for (const auto& r : rows) {
    show_field(field_message, r.message);
    remember_outcome();
    EXPECT_EQ(outcome_text(1), r.text) << r.message;
  }
  // A failure that left no message.
  show_field(field_message, "");
  remember_outcome();
  EXPECT_EQ(outcome_text(1), "failed");
}

TEST(OutcomeLine, CarriesTheWholeMessageWhateverTheFormHadRoomFor) {
  test_machine m;
  uint8_t save[form_save_bytes];
  screen_init(screen);
  draw_status_form(save);
  const std::string longer_than_the_field(70, 'x');
  const struct {
    std::string message;
    const char* note; // nullptr: shown alone
  } rows[] = {
      {"Partial replaced; data lost: No such file or directory", "** possible recovery **"},
      {"Error: received 3000 of 4294967295 bytes", "** possible recovery **"},
      {"Write error: No space left on device", "** possible recovery **"},
      {longer_than_the_field, nullptr},
  };
  for (const auto& r : rows) {
    if (r.note != nullptr) show_message_with_note(r.message.c_str(), r.note);
    else show_field(field_message, r.message.c_str());
    remember_outcome();
    EXPECT_EQ(outcome_text(1), r.note != nullptr ? r.message + " " + r.note : r.message);
  }
}

TEST(OutcomeLine, AGoodRunGivesTheSizeNeverATraceText) {
  test_machine m;
  uint8_t save[form_save_bytes];
  screen_init(screen);
  draw_status_form(save);
  set_file_size(204800);
  for (const char* left_on_the_form : {"Rx: ?", "On line ...", ""}) {
    show_field(field_message, left_on_the_form);
    remember_outcome();
    EXPECT_EQ(outcome_text(0), "transfer complete, 204800 bytes") << left_on_the_form;
  }
}

TEST(OutcomeLine, ANameInTheMessageReachesTheTerminalWithItsControlsEscaped) {
  test_machine m;
  uint8_t save[form_save_bytes];
  screen_init(screen);
  draw_status_form(save);
  show_message_with_note("Cannot create \x01\xc2\x9b" "2J\x1b]0;x\x07.BAD: No space", "** possible recovery **");
  remember_outcome();
  int terminal[2];
  ASSERT_EQ(pipe(terminal), 0);
  report_outcome(1, terminal[1]); // the terminal that showed the form, here a pipe
  close(terminal[1]);
  char got[256];
  const ssize_t n = read(terminal[0], got, sizeof got);
  close(terminal[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(got, size_t(n)),
            "kestrel: Cannot create \\x01\\xc2\\x9b2J\\x1b]0;x\\x07.BAD: No space ** possible recovery ** "
            "(exit status 1)\n");
}
