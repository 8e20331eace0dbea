/*
 * Drives the key decoder with bytes and made-up times in milliseconds, so no test has to sleep.
 * Bytes go in with their arrival time and may complete keys; an ESC or an unfinished sequence
 * stays pending until a further byte, enough idle time or the end of input decides it. The decoder
 * carries that state from call to call, so the times given to one decoder never run backwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal_keys.h"

namespace {

// Feeds bytes that arrive together at at_ms and returns the keys they complete.
std::vector<uint16_t> feed(key_decoder& decoder, const std::string& bytes, int64_t at_ms) {
  std::vector<uint16_t> keys;
  for (const char byte : bytes) decode_key_byte(decoder, static_cast<uint8_t>(byte), at_ms, keys);
  return keys;
}

std::vector<uint16_t> idle(key_decoder& decoder, int64_t at_ms) {
  std::vector<uint16_t> keys;
  decode_key_idle(decoder, at_ms, keys);
  return keys;
}

using keys = std::vector<uint16_t>;

} // namespace

TEST(TerminalKeys, PlainBytesAreKeys) {
  key_decoder decoder;
  EXPECT_EQ(feed(decoder, "a\x03\r\x1a", 0), (keys{'a', 3, 13, 26})); // Ctrl-C, Enter, Ctrl-Z
  EXPECT_EQ(feed(decoder, "\x7f", 5), keys{8});                         // Backspace
  EXPECT_EQ(feed(decoder, "\xe9", 5), keys{0xE9});
  EXPECT_EQ(decode_key_wait_ms(decoder, 5), -1);
}

TEST(TerminalKeys, LoneEscapeIsDecidedByTime) {
  key_decoder decoder;
  EXPECT_EQ(feed(decoder, "\x1b", 100), keys{});
  // The wait left counts from the ESC's arrival at 100, so 10 ms later it is 10 ms shorter. Once
  // nothing is pending the answer is -1.
  EXPECT_EQ(decode_key_wait_ms(decoder, 110), escape_wait_ms - 10);
  EXPECT_EQ(idle(decoder, 100 + escape_wait_ms - 1), keys{});
  EXPECT_EQ(idle(decoder, 100 + escape_wait_ms), keys{27});
  EXPECT_EQ(decode_key_wait_ms(decoder, 200), -1);

  // A key typed after the wait follows the ESC, which is decided first.
  EXPECT_EQ(feed(decoder, "\x1b", 300), keys{});
  EXPECT_EQ(feed(decoder, "[", 300 + escape_wait_ms + 5), (keys{27, '['}));
}

TEST(TerminalKeys, SequencesBecomeExtendedKeys) {
  struct sequence_case {
    const char* bytes;
    uint16_t key;
  };
  // Extended keys carry their code in the high byte above a zero low byte. Modifier parameters are
  // dropped: ESC [1;5A gives 4800h, the same as ESC [A.
  const sequence_case cases[] = {
      {"\x1b[A", 0x4800},    {"\x1b[B", 0x5000},    {"\x1b[C", 0x4D00},   {"\x1b[D", 0x4B00},
      {"\x1bOA", 0x4800},    {"\x1b[H", 0x4700},    {"\x1b[F", 0x4F00},   {"\x1b[1;5A", 0x4800},
      {"\x1bOP", 0x3B00},    {"\x1bOS", 0x3E00},    {"\x1b[15~", 0x3F00}, {"\x1b[21~", 0x4400},
      {"\x1b[24~", 0x8600},  {"\x1b[3~", 0x5300},   {"\x1b[5;2~", 0x4900}, {"\x1b[6~", 0x5100},
      {"\x1b[[A", 0x3B00},   {"\x1b[Z", 0x0F00},     {"\x1b[1;2R", 0x3D00},
  };
  for (const auto& c : cases) {
    key_decoder decoder;
    EXPECT_EQ(feed(decoder, c.bytes, 0), keys{c.key}) << c.bytes + 1;
    EXPECT_EQ(idle(decoder, 1000), keys{}) << c.bytes + 1;
  }
}

TEST(TerminalKeys, ReportsAndUnknownSequencesAreDroppedWhole) {
  // The last entry ends in R like ESC [1;2R, which is a key above, yet with 12 and 40 as its
  // parameters it must yield none.
  const char* reports[] = {"\x1b[I", "\x1b[O", "\x1b[<0;12;5M", "\x1b[?1;2c", "\x1b[99~",
                           "\x1bOz", "\x1b[12;40R"};
  for (const char* report : reports) {
    key_decoder decoder;
    EXPECT_EQ(feed(decoder, report, 0), keys{}) << report + 1;
    EXPECT_EQ(idle(decoder, 1000), keys{}) << report + 1;
    EXPECT_EQ(feed(decoder, "x", 1000), keys{'x'}) << report + 1;
  }
}

TEST(TerminalKeys, ArrowSplitAcrossReadsIsStillOneKey) {
  key_decoder decoder;
  EXPECT_EQ(feed(decoder, "\x1b", 0), keys{});
  EXPECT_EQ(feed(decoder, "[", 10), keys{});
  EXPECT_EQ(feed(decoder, "A", 60), keys{0x4800});
}

TEST(TerminalKeys, EscapeBeforeAnotherByteIsAlt) {
  key_decoder decoder;
  EXPECT_EQ(feed(decoder, "\x1bx", 0), keys{'x'});
  // ESC [ or ESC O with nothing after them: Alt+[ and Alt+O.
  EXPECT_EQ(feed(decoder, "\x1b[", 100), keys{});
  EXPECT_EQ(idle(decoder, 100 + sequence_wait_ms), keys{'['});
  EXPECT_EQ(feed(decoder, "\x1bO", 1000), keys{});
  EXPECT_EQ(idle(decoder, 1000 + sequence_wait_ms), keys{'O'});
}

TEST(TerminalKeys, TwoEscapesAreTwoEscapeKeys) {
  key_decoder decoder;
  // The second ESC settles the first as a key at once and is itself left pending from time 0, so
  // it needs the full wait.
  EXPECT_EQ(feed(decoder, "\x1b\x1b", 0), keys{27});
  EXPECT_EQ(idle(decoder, escape_wait_ms), keys{27});
}

TEST(TerminalKeys, ControlByteBreaksASequenceOff) {
  key_decoder decoder;
  EXPECT_EQ(feed(decoder, "\x1b[1\x03", 0), keys{3});
  // Here the breaking byte is itself an ESC: the unfinished sequence vanishes and the ESC starts a
  // wait of its own.
  EXPECT_EQ(feed(decoder, "\x1b[2\x1b", 0), keys{});
  EXPECT_EQ(idle(decoder, escape_wait_ms), keys{27});
}

TEST(TerminalKeys, OverlongSequenceIsDroppedAtItsEnd) {
  key_decoder decoder;
  EXPECT_EQ(feed(decoder, "\x1b[" + std::string(100, '1') + "~x", 0), keys{'x'});
}

TEST(TerminalKeys, EndOfInputDecidesWhatIsPending) {
  key_decoder decoder;
  EXPECT_EQ(feed(decoder, "\x1b", 0), keys{});
  keys ended;
  decode_key_end(decoder, ended);
  EXPECT_EQ(ended, keys{27});
  // Decoded keys are appended, so a second end that emitted anything would leave a longer list
  // than the single 27.
  decode_key_end(decoder, ended);
  EXPECT_EQ(ended, keys{27});
}
