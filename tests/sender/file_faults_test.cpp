// Faults of the file and of the receiver's offsets: a clear message, -1,
// and nothing sent that does not belong to the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "link/frames.h"
#include "serial/serial_line.h"
#include "tests/sender/sender_rig.h"
#include "transfer/send_file.h"

// Every test here builds a fresh sender_rig at 2400 bps and brings its fault about either by
// preparing a bad path or size, or from the rig's hooks in mid-transfer. The first two call
// send_file directly, with no start bytes scheduled, because the refusal comes before any exchange
// with a receiver; the others use run, which schedules those bytes first.
TEST(SendFileFaults, AFileThatCannotBeReadIsRefusedBeforeAnythingIsSent) {
  sender_rig t(2400);
  // make_file creates the parent directories, so dir exists but is no file, while MISSING.DAT has
  // no entry in it.
  const std::string dir = std::filesystem::path(t.make_file("x/F.DAT", letters(10))).parent_path();
  for (const std::string& path : {dir, dir + "/MISSING.DAT"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(send_file(path.c_str()), -1);
    EXPECT_EQ(t.message(), "Error: the file cannot be opened for reading");
  }
  EXPECT_TRUE(t.line().sent().empty());
}

TEST(SendFileFaults, AFileOf4GiBOrMoreIsRefused) {
  sender_rig t(2400);
  const std::string path = t.make_file("BIG.DAT", {});
  ASSERT_EQ(truncate(path.c_str(), 0x100000000LL), 0); // sparse
  EXPECT_EQ(send_file(path.c_str()), -1);
  EXPECT_EQ(t.message(), "Error: the file is too large (4 GiB or more)");
  EXPECT_TRUE(t.line().sent().empty());
}

TEST(SendFileFaults, AFileThatShrinksEndsTheTransfer) {
  sender_rig t(2400);
  const std::string path = t.make_file("SHRINK.DAT", letters(1000));
  t.on_frame = [&](const wire_frame& f) {
    if (f.type == b_init) {
      EXPECT_EQ(truncate(path.c_str(), 100), 0);
    }
    // False leaves the b_init to the rig's default b_ack, so the sender goes on to read a file now
    // 900 bytes shorter than announced.
    return false;
  };
  EXPECT_EQ(t.run(path), -1);
  EXPECT_EQ(t.message(), "Error: the file shrank or cannot be read");
  EXPECT_EQ(t.data_bytes, 0u);
  EXPECT_EQ(t.count(b_data), 0);
}

TEST(SendFileFaults, ANakOffsetBeyondTheFileEndsTheTransfer) {
  sender_rig t(2400);
  t.on_data = [&](uint32_t index) {
    // One past the 1000-byte file; an offset of exactly 1000 would be valid.
    if (index == 0) t.answer(b_nak, 1001);
  };
  EXPECT_EQ(t.run(t.make_file("F.DAT", letters(1000))), -1);
  EXPECT_EQ(t.message(), "Error: resend asked from beyond the end of the file");
  EXPECT_EQ(t.count(b_return), 0);
}

TEST(SendFileFaults, CarrierLostWhileSending) {
  sender_rig t(2400);
  t.on_data = [&](uint32_t index) {
    if (index == 10) t.line().set_carrier(false);
  };
  EXPECT_EQ(t.run(t.make_file("F.DAT", letters(40000))), -1);
  EXPECT_EQ(t.message(), "Carrier lost");
}
