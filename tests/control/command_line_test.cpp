// The option word: lower-cased, searched for each option, numbers read with
// a 16-bit wrap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/command_line.h"
#include "control/command_line_advice.h"
#include "control/program.h"
#include "serial/serial_line.h"
#include "transfer/receive_file.h"

namespace {

// The option readers leave their results in globals, so a case starts from these values; otherwise
// what one word set could pass for the result of the next. They are also what the tables expect of
// a word that names nothing: speed code 0, speed 0, recovery on.
void reset_settings() {
  sender_flag = false;
  bbs_mode = false;
  debug_dump = false;
  speed_code = 0;
  speed_divisor = 0;
  no_speed = false;
  baud_refused = false;
  refused_baud = 0;
  line_bps = 0;
  recovery_on = true;
  // Sets port_index, current_port and irq_vector together (0, the COM1 registers, 0x0C), so the
  // three cannot disagree.
  select_port(0);
}

// A copy of the settings as one word left them. The rows and parse() fill it by position, so
// reordering the members would silently swap values.
struct parsed {
  bool sender, bbs;
  uint8_t port, vector;
  int16_t speed_code;
  uint32_t bps;
  // Defaulted, so that only the rows above 9600 bps have to give it.
  uint16_t divisor = 0;
};

// read_options rewrites the word it is given, so it gets a copy; the row's own word stays as typed
// for the failure message.
parsed parse(const std::string& word) {
  reset_settings();
  std::string copy = word;
  read_options(copy.data());
  return {sender_flag, bbs_mode, port_index, irq_vector, speed_code, line_bps, speed_divisor};
}

} // namespace

// The value keeps its low 16 bits as a signed number: 65836 - 65536 = 300, 65537 gives 1 and 32768
// gives -32768. Leading blanks and zeros are skipped and the first non-digit ends the number; a
// sign counts only directly before the digits, so "- 5" is 0, as is text without a number.
TEST(ReadNumber, ReadsLikeAtoiKeptTo16Bits) {
  const struct {
    const char* text;
    int16_t value;
  } rows[] = {{"2", 2},         {"  4/tx", 4},  {"+3", 3},         {"-1", -1},  {"x", 0},
              {"", 0},          {"2400", 2400}, {"65836", 300},    {"65537", 1}, {"32768", -32768},
              {"\t12abc", 12},  {"- 5", 0},     {"0009600", 9600}};
  for (const auto& r : rows) EXPECT_EQ(read_number(r.text), r.value) << '"' << r.text << '"';
}

TEST(ReadOptions, OptionTable) {
  const struct {
    // An option may stand anywhere in the word with other text around it: "x/tx/baud=1200y/port=
    // 4z" gives sender, 1200 bps and COM4. Without its slash it is not seen, as "port=2 tx" shows.
    const char* word;
    // Sender, bbs, port index, vector, speed code, bps, divisor. A speed code of 0 means no speed
    // was asked for; -1 means one was, but not through the BIOS, as prepare_line calls it only for
    // codes above 0. The divisor is 115200 / bps, so 19200 gives 6.
    parsed expected;
  } rows[] = {
      {"/rx", {false, false, 0, 0x0C, 0, 0}},
      {"/tx", {true, false, 0, 0x0C, 0, 0}},
      {"/tx/rx", {false, false, 0, 0x0C, 0, 0}},
      {"/rx/tx", {false, false, 0, 0x0C, 0, 0}},
      {"/TX/PORT=2", {true, false, 1, 0x0B, 0, 0}},
      {"/port=3", {false, false, 2, 0x0C, 0, 0}},
      {"/port=4", {false, false, 3, 0x0B, 0, 0}},
      {"/port=0", {false, false, 0, 0x0C, 0, 0}},
      {"/port=7", {false, false, 0, 0x0C, 0, 0}},
      {"/port=x", {false, false, 0, 0x0C, 0, 0}},
      {"/port=65538", {false, false, 1, 0x0B, 0, 0}},
      {"/port=4/port=2", {false, false, 3, 0x0B, 0, 0}}, // the first one counts
      {"/baud=300", {false, false, 0, 0x0C, 0x40, 300}},
      {"/baud=1200", {false, false, 0, 0x0C, 0x80, 1200}},
      {"/baud=2400", {false, false, 0, 0x0C, 0xA0, 2400}},
      {"/baud=4800", {false, false, 0, 0x0C, 0xC0, 4800}},
      {"/BAUD=9600", {false, false, 0, 0x0C, 0xE0, 9600}},
      {"/baud=0", {false, false, 0, 0x0C, -1, 0}},
      {"/baud=", {false, false, 0, 0x0C, -1, 0}},
      // Above 9600 bps the BIOS is left out and the divisor set directly.
      {"/baud=19200", {false, false, 0, 0x0C, -1, 19200, 6}},
      {"/baud=38400", {false, false, 0, 0x0C, -1, 38400, 3}},
      {"/baud=57600", {false, false, 0, 0x0C, -1, 57600, 2}},
      {"/baud=115200", {false, false, 0, 0x0C, -1, 115200, 1}},
      // A value the program cannot set: detected as if the option were
      // absent (the last line says it was not taken).
      {"/baud=110", {false, false, 0, 0x0C, 0, 0}},
      {"/baud=14400", {false, false, 0, 0x0C, 0, 0}},
      {"/baud=230400", {false, false, 0, 0x0C, 0, 0}},
      {"/baud=-9600", {false, false, 0, 0x0C, 0, 0}},
      {"/bbs", {false, true, 0, 0x0C, 0, 0}},
      {"/port=2/baud=2400/tx", {true, false, 1, 0x0B, 0xA0, 2400}},
      {"x/tx/baud=1200y/port= 4z", {true, false, 3, 0x0B, 0x80, 1200}},
      {"port=2 tx", {false, false, 0, 0x0C, 0, 0}},
  };
  // Compared member by member, so that a failure names the setting that is wrong as well as the
  // word.
  for (const auto& r : rows) {
    const parsed got = parse(r.word);
    EXPECT_EQ(got.sender, r.expected.sender) << r.word;
    EXPECT_EQ(got.bbs, r.expected.bbs) << r.word;
    EXPECT_EQ(got.port, r.expected.port) << r.word;
    EXPECT_EQ(got.vector, r.expected.vector) << r.word;
    EXPECT_EQ(got.speed_code, r.expected.speed_code) << r.word;
    EXPECT_EQ(got.bps, r.expected.bps) << r.word;
    EXPECT_EQ(got.divisor, r.expected.divisor) << r.word;
  }
}

TEST(ReadOptions, ABaudValueNotTakenIsKeptForTheLastLineAndZeroAsksForNoSpeed) {
  const struct {
    const char* word;
    bool refused;
    // The refused number with its sign, or 0 when nothing was refused.
    int32_t value;
  } rows[] = {{"/baud=14400", true, 14400}, {"/baud=-9600", true, -9600}, {"/baud=9600", false, 0},
              {"/baud=0", false, 0},        {"/baud=", false, 0},          {"/tx", false, 0}};
  for (const auto& r : rows) {
    // The returned copy is not needed: the call is made for its reset and for the globals checked
    // below, which parsed does not carry.
    parse(r.word);
    EXPECT_EQ(baud_refused, r.refused) << r.word;
    EXPECT_EQ(refused_baud, r.value) << r.word;
    // Only 0 asks for a line with no speed at all.
    EXPECT_EQ(no_speed, r.word == std::string("/baud=0") || r.word == std::string("/baud=")) << r.word;
  }
  // The same nine speeds that OptionTable shows being accepted; a speed added to one has to be
  // added to the other.
  EXPECT_STREQ(settable_speeds(), "300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200");
}

// The match is by substring, so a longer word that happens to contain an option counts as one.
TEST(HoldsAnOption, AnyOptionInEitherCaseAnywhereInTheWord) {
  // As the option word is read: "/txt" holds "/tx".
  for (const char* word : {"/tx", "/RX", "x/baud=9600", "/Port=2", "/bbs", "/debug", "/OFF", "/txt"})
    EXPECT_TRUE(holds_an_option(word)) << word;
  // A slash alone is not enough ("/", "/etc/passwd"), and neither is an option's name without its
  // slash ("tx", "-tx").
  for (const char* word : {"TEN.BIN", "-tx", "tx", "/", "--help", "/etc/passwd", "port=2"})
    EXPECT_FALSE(holds_an_option(word)) << word;
}

// Known before the run, for the wiring to tell which line is the run's; the
// same port that read_options then selects.
TEST(PortInOptionWord, AsReadOptionsSelectsIt) {
  // The ports here are 1..4 as typed, not the 0..3 of port_index. A null word stands for a command
  // line with nothing after the program's name.
  const struct {
    const char* word;
    int port;
  } cases[] = {{nullptr, 1}, {"TEN.BIN", 1}, {"/tx/port=2", 2}, {"/PORT=3/rx", 3},
               {"/port=4x", 4}, {"/port=9", 1}, {"/port=0", 1}, {"/port=", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word ? c.word : "(none)");
    EXPECT_EQ(port_in_option_word(c.word), c.port);
    // A std::string cannot be made from a null pointer, and there is no word for read_options to
    // read.
    if (!c.word) continue;
    command_line_reset();
    select_port(0); // as a fresh run starts
    std::string word = c.word;
    read_options(word.data());
    // The second half of the comparison: both readers must agree, or the wiring would prepare a
    // different line from the one the run opens. "/port=4x" gives index 3 here and 4 above.
    EXPECT_EQ(port_index + 1, c.port);
  }
}

TEST(ReadOptions, LowerCasesTheWordInPlace) {
  // An array, since the word is changed where it stands. The byte outside ASCII must come through
  // unchanged while the Z after it is lowered; Z is no hex digit, so it ends the escape.
  char word[] = "/TX/Port=2/\xC4Z";
  read_options(word);
  EXPECT_STREQ(word, "/tx/port=2/\xC4z");
}

// An option has to be there in full: "/debu" switches nothing on. /off works the other way round
// from /debug, clearing a flag that is set by default.
TEST(ReadLateOptions, DebugAndOff) {
  const struct {
    const char* word;
    bool debug, recovery;
  } rows[] = {{"/rx", false, true}, {"/debug", true, true}, {"/off", false, false},
              {"/tx/off/debug", true, false}, {"/debu", false, true}};
  for (const auto& r : rows) {
    reset_settings();
    // Takes the row's constant text directly, so unlike read_options it cannot lower-case it; the
    // rows are in lower case already.
    read_late_options(r.word);
    EXPECT_EQ(debug_dump, r.debug) << r.word;
    EXPECT_EQ(recovery_on, r.recovery) << r.word;
  }
}

// A speed is printed only if it is one the program can set: 14400 reads "Unknown bps", just like
// 0.
TEST(PortText, SideComPortAndSpeed) {
  const struct {
    bool sender;
    uint8_t port;
    uint32_t bps;
    const char* text;
  } rows[] = {{true, 1, 2400, "TX: COM2 2400bps"},   {false, 0, 9600, "RX: COM1 9600bps"},
              {false, 3, 300, "RX: COM4 300bps"},    {true, 2, 1200, "TX: COM3 1200bps"},
              {false, 0, 4800, "RX: COM1 4800bps"},  {false, 0, 0, "RX: COM1 Unknown bps"},
              {true, 3, 19200, "TX: COM4 19200bps"}, {false, 0, 38400, "RX: COM1 38400bps"},
              {false, 1, 57600, "RX: COM2 57600bps"}, {true, 0, 115200, "TX: COM1 115200bps"},
              {true, 0, 14400, "TX: COM1 Unknown bps"}};
  for (const auto& r : rows) {
    reset_settings();
    sender_flag = r.sender;
    // Port and speed are set after reset_settings, which would put them back to COM1 and 0. The
    // index counts from 0, so 1 prints as COM2.
    select_port(r.port);
    line_bps = r.bps;
    // The longest text, "TX: COM1 Unknown bps", takes 20 characters and its terminator.
    char text[24];
    compose_port_text(text);
    EXPECT_STREQ(text, r.text);
  }
}

// A first word as other programs write their options is answered before any
// run; every other first word is the option word, as it always was.
TEST(ForeignOptionHint, SaysWhatADashWordLikelyMeant) {
  // Only the end of the message differs from row to row. A known option keeps the rest of its word
  // ("-rx/off" becomes "/rx/off") and the words after it; FILE fills in where "-tx" came without a
  // name.
  const struct {
    std::vector<std::string> words;
    std::string hint;
  } rows[] = {
      {{"kestrel", "-tx", "TEN.BIN"}, ": kestrel /tx TEN.BIN"},
      {{"kestrel", "-tx"}, ": kestrel /tx FILE"},
      {{"kestrel", "--baud=9600"}, ": kestrel /baud=9600"},
      {{"kestrel", "-rx/off", "NAME"}, ": kestrel /rx/off NAME"},
      {{"kestrel", "--send", "TEN.BIN"}, "; to send, kestrel /tx FILE"},
      {{"kestrel", "-s"}, "; to send, kestrel /tx FILE"},
      {{"kestrel", "-r"}, "; to receive, kestrel /rx"},
      {{"kestrel", "-V"}, "; the version: kestrel --version"},
      {{"kestrel", "/?"}, "; kestrel --help lists them"},
      {{"kestrel", "-x"}, "; kestrel --help lists them"},
      {{"kestrel", "-"}, "; kestrel --help lists them"},
  };
  for (const auto& r : rows) {
    // argv needs writable characters and the rows are const. The copy outlives both calls below,
    // so the pointers stay good until the hint has been made.
    std::vector<std::string> words = r.words;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    remember_typed_words(int(argv.size()), argv.data());
    EXPECT_EQ(foreign_option_hint(), "\"" + r.words[1] +
                                         "\" is not an option word (options begin with \"/\" and go together: "
                                         "/port=2/baud=9600/tx)" + r.hint);
  }
  // These get no hint. "/x" is no known option but begins with a slash, so it still passes as an
  // option word, while "/?" above does not; the dash in "x-ray" is not at the front.
  for (std::string word : {"TEN.BIN", "/tx", "/x", "x-ray", "/port=2/tx"}) {
    // The program's name may be null here, as an empty hint does not quote it.
    char* argv[] = {nullptr, word.data()};
    remember_typed_words(2, argv);
    EXPECT_EQ(foreign_option_hint(), "") << word;
  }
}
