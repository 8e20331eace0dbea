// The wait for the start byte, the announcement under header byte 22, ESC,
// and the name that b_init carries.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/keyboard.h"
#include "screen/status_form.h"
#include "tests/sender/sender_rig.h"

namespace {

// CANs at the end of what was sent, after the last frame: a frame's own
// last byte may be a CAN (the b_init's check changes with the file's time).
size_t trailing_cans(sender_rig& t) {
  const bytes sent = t.line().sent();
  // With no frame seen, as when ESC comes before the start byte, the count covers everything sent.
  // Otherwise it stops at the last frame's end: 140 bytes sent and a frame whole at 134 leave at
  // most 6 to count.
  const size_t after = t.frames.empty() ? 0 : t.frames.back().sent_end;
  size_t n = 0;
  while (n < sent.size() - after && sent[sent.size() - 1 - n] == can_byte) ++n;
  return n;
}

} // namespace

TEST(SendStart, FiveForeignBytesBeforeTheStartByteAreAcceptedNotSix) {
  const struct {
    size_t foreign;
    int16_t result;
    const char* message;
  } cases[] = {{5, 0, ""}, {6, -1, "Error: no 'S' of start"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.foreign);
    sender_rig t(2400);
    // With six foreign bytes the start byte comes seventh, after the sender has already given up,
    // so no b_init may go out.
    t.start_bytes = bytes(c.foreign, 'x');
    t.start_bytes.push_back(start_byte);
    EXPECT_EQ(t.run(t.make_file("F.DAT", letters(10))), c.result);
    EXPECT_EQ(t.count(b_init), c.result == 0 ? 1 : 0);
    // The message is compared only on failure, because a transfer that succeeds leaves its own
    // text there and not the empty string of the table.
    if (c.result != 0) {
      EXPECT_EQ(t.message(), c.message);
    }
  }
}

TEST(SendStart, NoStartByteEndsAtTheDeadline) {
  sender_rig t(2400);
  t.start_bytes = {};
  EXPECT_EQ(t.run(t.make_file("F.DAT", letters(10))), -1);
  EXPECT_EQ(t.message(), "Timeout or carrier");
  EXPECT_TRUE(t.line().sent().empty());
  EXPECT_GE(t.now_ns(), 810 * tick_ns);
}

TEST(SendStart, AnnouncementFailures) {
  const struct {
    const char* name;
    bytes answer; // to every b_init
    const char* message;
    int inits;
    int errors;
  } cases[] = {
      {"silence", {}, "No ACK from bloco_inicio", 6, 6},
      {"a CAN run", bytes(6, can_byte), "End with Ctrl-X", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig t(2400);
    // Returning true for each frame keeps the rig's default b_ack away, so an empty answer is real
    // silence. Each unanswered b_init then counts one error, six in all, while a CAN run ends the
    // first try with none counted.
    t.on_frame = [&](const wire_frame& f) {
      if (f.type == b_init) t.line().feed(c.answer);
      return true;
    };
    EXPECT_EQ(t.run(t.make_file("F.DAT", letters(10))), -1);
    EXPECT_EQ(t.message(), c.message);
    EXPECT_EQ(t.count(b_init), c.inits);
    EXPECT_EQ(error_count, c.errors);
  }
}

TEST(SendStart, EscapeSendsTwelveCansWhileAnnouncingAndSixElsewhere) {
  enum when { waiting, announcing, sending };
  const struct {
    when at;
    const char* name;
    size_t cans;
  } cases[] = {{waiting, "waiting for S", 6}, {announcing, "announcing", 12}, {sending, "sending", 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig t(2400);
    if (c.at == waiting) t.press(key_escape);
    t.on_frame = [&](const wire_frame& f) {
      // Returning false leaves the default answer in place, so the "sending" case gets past the
      // announcement and reaches its data.
      if (f.type != b_init || c.at != announcing) return false;
      t.press(key_escape); // and no answer
      return true;
    };
    t.on_data = [&](uint32_t index) {
      // The index starts again at 0 in each block, so this presses ESC early in the first block,
      // with most of the 2000 letters still unsent.
      if (c.at == sending && index == 10) t.press(key_escape);
    };
    EXPECT_EQ(t.run(t.make_file("F.DAT", letters(2000))), -1);
    EXPECT_EQ(t.message(), "Escape: wait 10 secs receiver timeout");
    EXPECT_EQ(trailing_cans(t), c.cans);
    EXPECT_EQ(t.count(b_init), c.at == waiting ? 0 : 1);
  }
}

TEST(SendStart, TheNameAnnouncedIsTheBaseNameFittedToItsField) {
  const struct {
    const char* on_disk; // under the rig's directory
    const char* announced;
    const char* message;
  } cases[] = {
      {"C:\\DL\\DATA.ZIP", "DATA.ZIP", "On line ..."}, // one file whose name holds backslashes
      {"a/b/c.txt", "c.txt", "On line ..."},
      {"A:DATA.ZIP", "A:DATA.ZIP", "On line ..."},
      {"averyverylongname.txt", "averyvery.txt", "Name too long, sent as averyvery.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on_disk);
    sender_rig t(2400);
    const std::string path = t.make_file(c.on_disk, letters(10));
    EXPECT_EQ(t.run(path), 0);
    // An assertion that stops the test here, since front() on an empty vector is undefined.
    ASSERT_GE(t.count(b_init), 1);
    const bytes& init = t.frames.front().raw;
    char name[file_name_size] = {};
    std::memcpy(name, init.data() + 2, file_name_size);
    EXPECT_STREQ(name, c.announced);
    // The field must be zero right to its end, not merely terminated. The long name shrinks from
    // 21 characters to 13 by cutting the stem to 9 and keeping ".txt".
    for (size_t i = std::strlen(c.announced); i < size_t(file_name_size); ++i) EXPECT_EQ(name[i], 0);
    EXPECT_EQ(t.message(), c.message);
  }
}
