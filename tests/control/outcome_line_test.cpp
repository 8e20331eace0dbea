// The outcome line's text: a good run names what went out or what was
// written and where, a failure gives the form's message and a hint where
// one helps, and a command line that probably did not say what was meant
// is told how it was read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/command_line_advice.h"
#include "control/outcome_line.h"
#include "link/frames.h"
#include "screen/status_form.h"
#include "screen/text_screen.h"
#include "serial/serial_line.h"
#include "transfer/batch_account.h"
#include "transfer/receive_file.h"
#include "tests/support/test_machine.h"

namespace {

// A run's end as the outcome line finds it: the form up, nothing of an
// earlier case left over.
struct run_end {
  // Declared first, so the machine exists before the constructor's body touches the screen and is
  // the last member to go.
  test_machine m;
  // Handed to draw_status_form; a member rather than a local of the constructor, so it lasts as
  // long as the form is in use.
  uint8_t save[form_save_bytes];
  // The screen is set up before the form is drawn on it, and the resets follow. The typed words
  // come last, so no reset can take them away: a case that types nothing of its own is a plain
  // "/rx" run.
  run_end() {
    screen_init(screen);
    draw_status_form(save);
    command_line_reset();
    status_form_reset();
    last_receive = {};
    forget_outcome();
    typed({"kestrel", "/rx"});
  }
  // Stands in for main's arguments. The pointers lead into words, which is this function's own
  // copy, so they are good for this call alone. The list has no closing null pointer: the count is
  // its only bound.
  void typed(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    remember_typed_words(int(argv.size()), argv.data());
  }
  // Follows the end of a run in its order: the message goes into the form's field,
  // remember_outcome notes it, and only then is the text made. An exit status of 0 asks for the
  // good run's wording, anything else for the failure's, so the same message can give different
  // lines.
  std::string outcome(const char* message, int exit_status) {
    show_field(field_message, message);
    remember_outcome();
    return outcome_text(exit_status);
  }
};

// Cuts a name that is too long and still terminates it; field must have room for account_name_room
// characters. The name goes through "%s", so a percent sign in it is copied as it is.
void set_name(char* field, const char* name) { std::snprintf(field, account_name_room, "%s", name); }

} // namespace

// A hint is added only where the message alone would leave the user guessing: "Carrier lost"
// stands as it is. A failure with no message at all still has to say something, hence "failed".
TEST(OutcomeLine, HintsWhereOneHelps) {
  const struct {
    // The side matters: the hints speak of the peer, so a sender is told about the receiver and a
    // receiver about the sender.
    bool sender;
    const char* message;
    const char* text;
  } rows[] = {
      {false, "File exists", "File exists: use /off to replace it"},
      {false, "Ctrl-X abort", "Ctrl-X abort: the sender cancelled"},
      {true, "End with Ctrl-X", "End with Ctrl-X: the receiver cancelled or refused the file (its last line says why)"},
      {true, "Escape: wait 10 secs receiver timeout", "Escape: wait 10 secs receiver timeout: cancelled with ESC"},
      {false, "5 quick CTRL-X to abort tx", "5 quick CTRL-X to abort tx: cancelled with ESC"},
      {true, "Error: no 'S' of start", "Error: no 'S' of start: no answer from the receiver"},
      {true, "No ACK from bloco_inicio", "No ACK from bloco_inicio: no answer from the receiver"},
      {true, "Timeout or carrier", "Timeout or carrier: no receiver asked for the file"},
      {false, "Error on initialize block", "Error on initialize block: no answer from the sender"},
      {false, "Time out or carrier ** possible recovery **",
       "Time out or carrier ** possible recovery **: nothing more came from the sender"},
      {true, "Carrier lost", "Carrier lost"},
      {true, "", "failed"},
  };
  for (const auto& r : rows) {
    run_end end;
    // Set once the constructor has done its resets.
    sender_flag = r.sender;
    // The words have to fit the side, as the outcome also comments on how the command line was
    // read. The receiver rows keep the constructor's "/rx".
    if (r.sender) end.typed({"kestrel", "/tx", "DATA.BIN"});
    EXPECT_EQ(end.outcome(r.message, 1), r.text) << r.message;
  }
}

// The outcome must not be read back from the form's field, which may hold only part of the
// message. With a note, the two are joined by one space.
TEST(OutcomeLine, CarriesTheWholeMessageWhateverTheFormHadRoomFor) {
  run_end end;
  // Seventy times the letter x, not a text of two characters: the count comes first in this
  // constructor.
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
    // One run_end serves all the rows, so each message must fully replace the one before it,
    // including a note: the last row has none, and none may be left over.
    if (r.note != nullptr) show_message_with_note(r.message.c_str(), r.note);
    else show_field(field_message, r.message.c_str());
    remember_outcome();
    EXPECT_EQ(outcome_text(1), r.note != nullptr ? r.message + " " + r.note : r.message);
  }
}

// A stop signal gives the run ESC and a lost carrier: neither is the user's
// nor the peer's doing.
TEST(OutcomeLine, AStopSignalIsNamedAsTheCause) {
  // Comes before the signal is sent: SIGTERM's default action would end the whole test program, so
  // a handler has to be in place by then.
  run_end end;
  sender_flag = true;
  end.typed({"kestrel", "/tx", "DATA.BIN"});
  kill(getpid(), SIGTERM);
  // Without the signal this same message reads "cancelled with ESC", as in HintsWhereOneHelps. The
  // signal has to take precedence over what the message suggests.
  EXPECT_EQ(end.outcome("Escape: wait 10 secs receiver timeout", 1),
            "Escape: wait 10 secs receiver timeout: stopped by a signal");
}

// The name sent may be shorter than the file's: "my-holiday-photos-2024.tar.gz" goes out as
// "my-holiday.gz", and the line then gives both, so the user can find the file at the other end. A
// leading directory alone is no difference worth telling: "photos/DATA.BIN" gets no second name.
TEST(OutcomeLine, TheSenderNamesWhatItAnnouncedWhenThatIsNotTheFilesName) {
  const struct {
    const char* path;
    int exit_status;
    bool announced; // a b_init went out
    // On a good run this is only the last status shown, such as "Rx: b_ack", and must not turn up
    // in the text.
    const char* message;
    const char* text;
  } rows[] = {
      {"DATA.BIN", 0, true, "Rx: b_ack", "sent DATA.BIN, 20000 bytes"},
      {"photos/DATA.BIN", 0, true, "", "sent photos/DATA.BIN, 20000 bytes"},
      {"my-holiday-photos-2024.tar.gz", 0, true, "", "sent my-holiday-photos-2024.tar.gz as my-holiday.gz, 20000 bytes"},
      {"my-holiday-photos-2024.tar.gz", 1, true, "End with Ctrl-X",
       "End with Ctrl-X: the receiver cancelled or refused the file (its last line says why); "
       "announced as my-holiday.gz"},
      // Never announced: the name went nowhere.
      {"my-holiday-photos-2024.tar.gz", 1, false, "Timeout or carrier",
       "Timeout or carrier: no receiver asked for the file"},
  };
  for (const auto& r : rows) {
    run_end end;
    sender_flag = true;
    end.typed({"kestrel", "/tx", r.path});
    // Appears in the good rows as "20000 bytes"; the failed ones do not quote it, since that many
    // bytes did not arrive.
    set_file_size(20000);
    // Tells the outcome whether the announcement went out. With 0 the shortened name is left off
    // even though the path would give one.
    start_time = r.announced ? 1000 : 0;
    EXPECT_EQ(end.outcome(r.message, r.exit_status), r.text) << r.path << " " << r.message;
  }
}

TEST(OutcomeLine, ANameInTheMessageReachesTheTerminalWithItsControlsEscaped) {
  test_machine m;
  uint8_t save[form_save_bytes];
  screen_init(screen);
  draw_status_form(save);
  // The literal is split after \x9b because a hex escape takes every hex digit that follows, and
  // the 2 of "2J" would become part of it. The text holds control bytes on both sides of 0x80;
  // both kinds have to come out as visible escapes.
  show_message_with_note("Cannot create \x01\xc2\x9b" "2J\x1b]0;x\x07.BAD: No space", "** possible recovery **");
  remember_outcome();
  // terminal[0] is the end to read from, terminal[1] the end to write to.
  int terminal[2];
  ASSERT_EQ(pipe(terminal), 0);
  report_outcome(1, terminal[1]); // the terminal that showed the form, here a pipe
  // Closed before the read: with no writer left, an empty pipe gives 0 at once and the check below
  // fails, instead of the test waiting forever.
  close(terminal[1]);
  char got[256];
  const ssize_t n = read(terminal[0], got, sizeof got);
  close(terminal[0]);
  ASSERT_GT(n, 0);
  // Built from the byte count, as read() adds no terminator. The backslashes are doubled here
  // because the escapes are expected as plain text.
  EXPECT_EQ(std::string(got, size_t(n)),
            "kestrel: Cannot create \\x01\\xc2\\x9b2J\\x1b]0;x\\x07.BAD: No space ** possible recovery ** "
            "(exit status 1)\n");
}

// Each name that is not empty adds its own clause, in a fixed order after the main one. In the
// failed rows nothing was written, so the line begins with the message and its hint, and a kept
// partial file is named last with what can be done with it.
TEST(OutcomeLine, TheReceiverNamesTheFilesItWroteContinuedOrSetAside) {
  const struct {
    int exit_status;
    // The name the file got on disk. If it differs from the announced one, both are given, as with
    // SAVED.BIN.
    const char* written;
    const char* announced;
    const char* continued;
    const char* kept_as; // the old DATA.BAD moved aside under this name
    bool replaced;
    const char* partial;
    const char* message;
    const char* text;
  } rows[] = {
      {0, "my-holiday.gz", "my-holiday.gz", "", "", false, "", "On line ...", "received my-holiday.gz, 20000 bytes"},
      {0, "SAVED.BIN", "DATA.BIN", "", "", false, "", "", "received SAVED.BIN (announced as DATA.BIN), 20000 bytes"},
      {0, "DATA.BIN", "DATA.BIN", "DATA.BAD", "", false, "", "",
       "received DATA.BIN, 20000 bytes; continued DATA.BAD from 51200"},
      {0, "DATA.BIN", "DATA.BIN", "", "DATA.BAD.1", false, "", "Kept old DATA.BAD as DATA.BAD.1",
       "received DATA.BIN, 20000 bytes; kept the old DATA.BAD as DATA.BAD.1"},
      {0, "DATA.BIN", "DATA.BIN", "", "", true, "", "", "received DATA.BIN, 20000 bytes; replaced the old DATA.BIN"},
      {1, "", "DATA.BIN", "DATA.BAD", "", false, "DATA.BAD", "Time out or carrier ** possible recovery **",
       "Time out or carrier ** possible recovery **: nothing more came from the sender; continued DATA.BAD from "
       "51200; the 56000 bytes received are kept in DATA.BAD for the next receive to continue"},
      {1, "", "DATA.BIN", "", "", false, "", "File exists", "File exists: use /off to replace it"},
  };
  for (const auto& r : rows) {
    run_end end;
    last_receive.announced = true;
    set_name(last_receive.announced_as, r.announced);
    set_name(last_receive.written, r.written);
    // The byte counts are set for every row, even where no file goes with them. They may show up
    // only beside their name, so the "File exists" row, with neither a written nor a partial file,
    // must quote no number.
    last_receive.written_bytes = 20000;
    set_name(last_receive.continued, r.continued);
    last_receive.continued_from = 51200;
    // The old name is meaningful only together with the new one, so both are set or both stay
    // empty.
    if (r.kept_as[0]) set_name(last_receive.kept_old, "DATA.BAD");
    set_name(last_receive.kept_as, r.kept_as);
    last_receive.replaced = r.replaced;
    set_name(last_receive.partial, r.partial);
    last_receive.partial_bytes = 56000;
    EXPECT_EQ(end.outcome(r.message, r.exit_status), r.text) << r.text;
  }
}

// One byte is "1 byte", on either side.
TEST(OutcomeLine, OneByteIsSingular) {
  {
    // Each side of the test has its own block, so the first run_end is gone before the second sets
    // up its machine and form.
    run_end end;
    last_receive.announced = true;
    set_name(last_receive.announced_as, "ONE.BIN");
    set_name(last_receive.written, "ONE.BIN");
    last_receive.written_bytes = 1;
    EXPECT_EQ(end.outcome("", 0), "received ONE.BIN, 1 byte");
  }
  {
    run_end end;
    last_receive.announced = true;
    set_name(last_receive.partial, "ONE.BAD");
    last_receive.partial_bytes = 1;
    // The verb has to follow the number too: "1 byte received is kept", against "56000 bytes
    // received are kept" above.
    EXPECT_EQ(end.outcome("Carrier lost", 1),
              "Carrier lost; the 1 byte received is kept in ONE.BAD for the next receive to continue");
  }
}

// Options are read from the first word only, so one typed later is taken as a file name or
// ignored. The advice shows the same command with the options joined: "/tx /baud=9600 TEN.BIN"
// becomes "/tx/baud=9600 TEN.BIN". A first word without any option means receiving, which is
// pointed out only if no sender answered.
TEST(OutcomeLine, SaysHowACommandLineThatMissedWasRead) {
  const struct {
    std::vector<std::string> words;
    bool announced; // a sender answered
    int exit_status;
    const char* message;
    // A std::string, because one row builds its text from usage_line.
    std::string text;
  } rows[] = {
      {{"kestrel", "/tx", "/baud=9600", "TEN.BIN"}, false, 1, "File not found",
       "File not found: \"/baud=9600\" was taken as the file to send: options go together in the first word "
       "(kestrel /tx/baud=9600 TEN.BIN)"},
      {{"kestrel", "/tx", "TEN.BIN", "/bbs"}, false, 1, usage_line,
       std::string(usage_line) +
           "; \"/bbs\" was not read: options go together in the first word (kestrel /tx/bbs TEN.BIN)"},
      {{"kestrel", "/rx", "/port=2"}, false, 1, "Error on initialize block",
       "Error on initialize block: no answer from the sender; \"/port=2\" was taken as the name to store under: "
       "options go together in the first word (kestrel /rx/port=2)"},
      {{"kestrel", "TEN.BIN"}, false, 1, "Error on initialize block",
       "Error on initialize block: no answer from the sender; \"TEN.BIN\" held no option, so this side waited to "
       "receive; to send, kestrel /tx TEN.BIN"},
      {{"kestrel", "/x", "TEN.BIN"}, false, 1, "5 quick CTRL-X to abort tx",
       "5 quick CTRL-X to abort tx: cancelled with ESC; \"/x\" held no option, so this side waited to receive; "
       "to send, kestrel /tx TEN.BIN"},
      // A sender answered: the receive was what happened, whatever was meant.
      {{"kestrel", "TEN.BIN"}, true, 1, "File exists", "File exists: use /off to replace it"},
  };
  for (const auto& r : rows) {
    run_end end;
    end.typed(r.words);
    // The settings come from the typed word itself rather than being set by hand, so the side the
    // outcome sees is the one such a command line really gives. The copy is there for read_options
    // to change.
    std::string word = r.words[1];
    read_options(word.data());
    last_receive.announced = r.announced;
    // Several rows share their first word, so the last one is printed too.
    EXPECT_EQ(end.outcome(r.message, r.exit_status), r.text) << r.words[1] << " " << r.words.back();
  }
}

TEST(OutcomeLine, TheSendersFileIsNamedWithTheSystemsReason) {
  // An array, as mkdtemp writes the name it chose over the X's.
  char pattern[] = "/tmp/kestrel_outcome_XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string folder = dir + "/photos", fifo = dir + "/pipe";
  // Asserted rather than expected: without the directory and the pipe, the rows that name them
  // would test something else.
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The reason depends on what stands at the path. A missing file and a missing directory on the
  // way give the same system text; a directory and a pipe exist but cannot be sent. The pipe has
  // no writer, so a plain open for reading would block: its kind has to be found out some other
  // way. With no path typed there is no system reason to quote.
  const struct {
    std::vector<std::string> words;
    const char* message;
    std::string text;
  } rows[] = {
      {{"kestrel", "/tx", dir + "/none"}, "File not found",
       "File not found: \"" + dir + "/none\": No such file or directory"},
      {{"kestrel", "/tx", dir + "/none/x"}, "File not found",
       "File not found: \"" + dir + "/none/x\": No such file or directory"},
      {{"kestrel", "/tx"}, "File not found", "File not found: no file named after the option word"},
      {{"kestrel", "/tx", folder}, "Error: the file cannot be opened for reading",
       "Error: the file cannot be opened for reading: \"" + folder + "\" is a directory"},
      {{"kestrel", "/tx", fifo}, "Error: the file cannot be opened for reading",
       "Error: the file cannot be opened for reading: \"" + fifo + "\" is not a plain file"},
  };
  for (const auto& r : rows) {
    run_end end;
    sender_flag = true;
    end.typed(r.words);
    EXPECT_EQ(end.outcome(r.message, 1), r.text);
  }
  // The path needs no quoting for the shell: it is the pattern above with its X's filled in.
  std::system(("rm -rf " + dir).c_str());
}

TEST(OutcomeLine, ABaudValueNotTakenIsSaidWithTheSpeedUsed) {
  run_end end;
  sender_flag = true;
  end.typed({"kestrel", "/tx/baud=14400", "DATA.BIN"});
  // The word is given twice: typed() records it for the message to quote, and read_options notes
  // the refused value. Neither call does the other's work.
  std::string word = "/tx/baud=14400";
  read_options(word.data());
  set_file_size(100);
  // Stands for the speed found on the port, as the refused value sets none. It has to come after
  // read_options, so that nothing there can change it.
  line_bps = 38400;
  EXPECT_EQ(end.outcome("", 0), "sent DATA.BIN, 100 bytes; \"/baud=14400\" was not taken (it sets 300, 1200, 2400, "
                                "4800, 9600, 19200, 38400, 57600 or 115200): the port kept its own speed, 38400 bps");
  // With the speed unknown the sentence must end at "its own speed", not add "0 bps". The remark
  // is also due on a failed run, where it follows the message.
  line_bps = 0;
  EXPECT_EQ(end.outcome("Carrier lost", 1),
            "Carrier lost; \"/baud=14400\" was not taken (it sets 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 "
            "or 115200): the port kept its own speed");
}

// A pty paced at the label it is made with: a good run says how to go
// unpaced; a speed someone chose (/baud=, a cable program's label) is not
// remarked on.
TEST(OutcomeLine, APtyPacedAtTheLabelNobodySetIsSaid) {
  // The note needs all three: a good run, a label of 38400 and no /baud= in the word. Each of the
  // other rows breaks one of them.
  const struct {
    uint32_t label;
    const char* word;
    int exit_status;
    bool said;
  } rows[] = {{38400, "/tx", 0, true},        {38400, "/tx", 1, false}, {38400, "/tx/baud=9600", 0, false},
              {38400, "/tx/baud=0", 0, false}, {115200, "/tx", 0, false}};
  for (const auto& r : rows) {
    // Set up by hand instead of through run_end, whose machine is always the default one; this
    // case needs another kind and a label of its own.
    test_machine m(true);
    m.wired_bps = r.label;
    uint8_t save[form_save_bytes];
    screen_init(screen);
    draw_status_form(save);
    const std::vector<std::string> words = {"kestrel", r.word, "DATA.BIN"};
    std::vector<char*> argv;
    // The words are const here; the cast only satisfies the argv type.
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    remember_typed_words(int(argv.size()), argv.data());
    std::string word = r.word;
    read_options(word.data());
    select_port(0);
    // Works on current_port, so the port is chosen first. For plain "/tx" the speed code and
    // divisor are both 0 and the port keeps its label; "/baud=9600" goes through the BIOS with
    // code 0xE0.
    prepare_line(speed_code, speed_divisor);
    // For "/baud=0" prepare_line has changed no speed (code -1, divisor 0), so the divisor of 0 is
    // written here.
    if (no_speed) set_no_speed();
    set_file_size(100);
    show_field(field_message, r.exit_status ? "Carrier lost" : "");
    remember_outcome();
    const std::string note = "; paced at 38400 bps, the label of a pty whose speed nobody set: /baud=0 runs it unpaced";
    // Only the end is compared: the note comes last, and what stands before it differs between a
    // good and a failed run.
    EXPECT_EQ(outcome_text(r.exit_status).ends_with(note), r.said) << r.label << " " << r.word;
  }
}

// Files that failed count in the total but add no bytes: 100 + 300 = 400 for two of three. Each
// failed file carries its reason with the hint a single run would give; a reason that already
// quotes the name replaces it, and an empty one means the batch ended before that file's turn.
TEST(OutcomeLine, ABatchCountsItsFilesAndNamesThoseThatDidNotArrive) {
  const struct {
    bool sender;
    std::vector<batch_file> files;
    // Added to the listed files for the total: one received and two that never came make "1 of 3".
    // They have no names, so they are reported as a number with one shared reason.
    uint32_t missing; // receiver: files still to come when the batch ended
    const char* missing_reason;
    std::vector<std::string> words;
    std::string text;
  } rows[] = {
      {true, {{"a.txt", true, 100}, {"b.bin", true, 200}, {"c.txt", true, 300}}, 0, "", {"kestrel", "/tx", "a.txt"},
       "sent 3 files, 600 bytes: a.txt, b.bin, c.txt"},
      {true,
       {{"a.txt", true, 100}, {"b.bin", false, 0, "End with Ctrl-X"}, {"photos", false, 0, "\"photos\" is a directory"},
        {"c.txt", false, 0, "Timeout or carrier"}, {"d.txt", false, 0, ""}},
       0, "", {"kestrel", "/tx", "a.txt"},
       "sent 1 of 5 files, 100 bytes; not sent: b.bin (End with Ctrl-X: the receiver cancelled or refused the file "
       "(its last line says why)), \"photos\" is a directory, c.txt (Timeout or carrier: no receiver asked for the "
       "file), d.txt (the batch ended before it)"},
      {false, {{"A.TXT", true, 100}, {"B.BIN", false, 0, "File exists"}, {"C.TXT", true, 300}}, 0, "",
       {"kestrel", "/rx"},
       "received 2 of 3 files, 400 bytes; not received: B.BIN (File exists: use /off to replace it)"},
      {false, {{"A.TXT", true, 100}}, 2, "Ctrl-X abort", {"kestrel", "/rx", "MINE.TXT"},
       "received 1 of 3 files, 100 bytes; not received: 2 more that never came (Ctrl-X abort: the sender "
       "cancelled); \"MINE.TXT\" was not used: the files of a batch keep their announced names"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    run_end end;
    end.typed(r.words);
    sender_flag = r.sender;
    batch_files = r.files;
    batch_files_missing = r.missing;
    batch_missing_reason = r.missing_reason;
    // The status is worked out from the batch globals set just above, before outcome() runs. The
    // message is empty, yet a partly failed batch must not read "failed": the account of its files
    // takes that place.
    EXPECT_EQ(end.outcome("", whole_batch_arrived() ? 0 : 1), r.text);
  }
}
