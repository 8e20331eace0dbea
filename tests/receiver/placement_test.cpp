// Where the announced file goes: an existing file, an earlier partial file,
// recovery on and off.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/receiver/receiver_rig.h"
#include "transfer/receive_file.h"

namespace {

using strings = std::vector<std::string>;

const bytes old_target = letters(700, 5);

struct placement_case {
  const char* label;
  bool recovery;
  bool target_there; // an older REPORT.TXT
  bool partial_there; // REPORT.BAD holding the first 5000 bytes of the file
  bool refused;
  uint32_t ack; // of the first b_ack
};
void PrintTo(const placement_case& c, std::ostream* os) { *os << c.label; }

class Placement : public testing::TestWithParam<placement_case> {};

TEST_P(Placement, FollowsTheTable) {
  const placement_case& c = GetParam();
  receiver_rig rig;
  recovery_on = c.recovery;
  rig.content = letters(8000);
  const bytes partial = part(rig.content, 0, 5000);
  if (c.target_there) rig.make_file("REPORT.TXT", old_target);
  if (c.partial_there) rig.make_file("REPORT.BAD", partial);

  if (c.refused) {
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.message(), "File exists");
    EXPECT_EQ(rig.cans, 12);
    EXPECT_EQ(rig.count(b_ack), 0);
    EXPECT_EQ(rig.file("REPORT.TXT"), old_target);
    if (c.partial_there) {
      EXPECT_EQ(rig.file("REPORT.BAD"), partial);
    }
    return;
  }
  EXPECT_EQ(rig.run(), 8);
  ASSERT_GE(rig.frames.size(), 1u);
  EXPECT_EQ(rig.frames[0].type, b_ack);
  EXPECT_EQ(rig.frames[0].offset(), c.ack);
  // A resumed partial is continued, an emptied one written anew: either way
  // the file is whole, under its name, and no partial is left.
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
  EXPECT_EQ(rig.names(), strings{"REPORT.TXT"});
  EXPECT_EQ(rig.cans, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Placement,
    testing::Values(placement_case{"OnTargetNoPartial", true, true, false, true, 0},
                    placement_case{"OnTargetAndPartial", true, true, true, true, 0},
                    placement_case{"OnNothing", true, false, false, false, 0},
                    placement_case{"OnPartialIsContinued", true, false, true, false, 5000 - 4096},
                    placement_case{"OffTargetIsReplaced", false, true, false, false, 0},
                    placement_case{"OffTargetAndPartialEmptied", false, true, true, false, 0},
                    placement_case{"OffNothing", false, false, false, false, 0},
                    placement_case{"OffPartialEmptied", false, false, true, false, 0}),
    [](const testing::TestParamInfo<placement_case>& row) { return std::string(row.param.label); });

// Data goes to the partial file until the end has been checked, so a file
// under its own name is always complete.
TEST(Placement, DataIsWrittenUnderTheBadNameUntilTheEnd) {
  receiver_rig rig;
  rig.stream_after_ack = [&](uint32_t) {
    bytes stream = blocks_of(rig.header, rig.content, 0, 1024);
    stream[1500] ^= 1; // the second block is bad: a b_nak in the middle
    return stream;
  };
  int checks = 0;
  rig.on_frame = [&](const sent_frame& f) {
    if (f.type == b_nak) {
      EXPECT_EQ(rig.names(), strings{"REPORT.BAD"});
      ++checks;
    }
    if (f.type == b_ack && rig.in_data_phase) {
      EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
      EXPECT_EQ(rig.names(), strings{"REPORT.TXT"});
      ++checks;
    }
    return false;
  };
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(checks, 3); // the b_nak and both final b_ack
}

// "/off" with an older file: it stays until the new one is complete.
TEST(Placement, OffKeepsTheOldFileWhenTheTransferFails) {
  receiver_rig rig;
  recovery_on = false;
  rig.make_file("REPORT.TXT", old_target);
  const bytes first(rig.content.begin(), rig.content.begin() + 1024);
  rig.stream_after_ack = [&](uint32_t) { return blocks_of(rig.header, first, 0, 1024, false); };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.file("REPORT.TXT"), old_target);
  EXPECT_EQ(rig.file("REPORT.BAD"), first);
}

// An interrupted receive and the next run of the same announcement.
TEST(Placement, TheNextReceiveContinuesAnInterruptedOne) {
  temp_dir dir;
  bytes content = letters(12000, 3);
  {
    receiver_rig first(dir.path);
    first.content = content;
    const bytes part(content.begin(), content.begin() + 8192);
    first.stream_after_ack = [&](uint32_t) { return blocks_of(first.header, part, 0, 1024, false); };
    EXPECT_EQ(first.run(), -1);
    EXPECT_EQ(first.names(), strings{"REPORT.BAD"});
  }
  receiver_rig second(dir.path);
  second.content = content;
  EXPECT_EQ(second.run(), 12);
  EXPECT_EQ(second.frames[0].offset(), 8192u - 4096u); // the tail is sent again and compared
  EXPECT_EQ(second.file("REPORT.TXT"), content);
  EXPECT_EQ(second.names(), strings{"REPORT.TXT"});
}

// DATA.TXT and DATA.ZIP share DATA.BAD: the partial of one is never taken
// for the other, nor lost.
TEST(Placement, APartialOfAnotherAnnouncementIsKeptAside) {
  temp_dir dir;
  const bytes text = letters(4000, 1);
  const bytes text_part(text.begin(), text.begin() + 1024);
  {
    receiver_rig first(dir.path);
    if (!notes_kept_here()) GTEST_SKIP() << "no extended attributes here";
    first.announced.name = "DATA.TXT";
    first.content = text;
    first.stream_after_ack = [&](uint32_t) { return blocks_of(first.header, text_part, 0, 1024, false); };
    EXPECT_EQ(first.run(), -1);
  }
  receiver_rig second(dir.path);
  second.announced.name = "DATA.ZIP";
  second.content = letters(3000, 2);
  EXPECT_EQ(second.run(), 3);
  EXPECT_EQ(second.frames[0].offset(), 0u);
  EXPECT_EQ(second.message(), "Kept old DATA.BAD as DATA.BAD.1");
  EXPECT_EQ(second.file("DATA.ZIP"), second.content);
  EXPECT_EQ(second.file("DATA.BAD.1"), text_part);
  EXPECT_EQ(second.names(), (strings{"DATA.BAD.1", "DATA.ZIP"}));
}

TEST(Placement, TheSameNameWithAnotherSizeOrTimeIsAnotherAnnouncement) {
  for (int change = 0; change < 2; ++change) {
    temp_dir dir;
    {
      receiver_rig first(dir.path);
      if (!notes_kept_here()) GTEST_SKIP() << "no extended attributes here";
      const bytes part(first.content.begin(), first.content.begin() + 1024);
      first.stream_after_ack = [&](uint32_t) { return blocks_of(first.header, part, 0, 1024, false); };
      EXPECT_EQ(first.run(), -1);
    }
    receiver_rig second(dir.path);
    if (change == 0) second.content.push_back('Z');
    else second.announced.time += 2;
    EXPECT_EQ(second.run(), 3);
    EXPECT_EQ(second.frames[0].offset(), 0u);
    EXPECT_EQ(second.file("REPORT.TXT"), second.content);
    EXPECT_TRUE(second.exists("REPORT.BAD.1"));
  }
}

// Without a recorded announcement only the length tells.
TEST(Placement, APartialLongerThanTheFileIsKeptAside) {
  receiver_rig rig;
  const bytes longer = letters(5000, 9);
  rig.make_file("REPORT.BAD", longer);
  rig.make_file("REPORT.BAD.1", {1, 2, 3}); // that free name is taken
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.frames[0].offset(), 0u);
  EXPECT_EQ(rig.message(), "Kept old REPORT.BAD as REPORT.BAD.2");
  EXPECT_EQ(rig.file("REPORT.BAD.2"), longer);
  EXPECT_EQ(rig.file("REPORT.BAD.1"), (bytes{1, 2, 3}));
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

TEST(Placement, OffDoesNotEmptyThePartialOfAnotherFile) {
  receiver_rig rig;
  recovery_on = false;
  const bytes longer = letters(5000, 9);
  rig.make_file("REPORT.BAD", longer);
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.file("REPORT.BAD.1"), longer);
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

// A link under the partial's name is never written through.
TEST(Placement, ALinkUnderTheBadNameIsMovedAsideNotFollowed) {
  temp_dir outside;
  const std::string victim = outside.path + "/victim";
  receiver_rig rig;
  { std::ofstream(victim) << "precious"; }
  std::filesystem::create_symlink(victim, "REPORT.BAD");
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.file(victim), (bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
  EXPECT_TRUE(std::filesystem::is_symlink("REPORT.BAD.1"));
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

TEST(Placement, ADanglingLinkUnderTheTargetNameCountsAsAFile) {
  receiver_rig rig;
  std::filesystem::create_symlink("/nonexistent/kestrel", "REPORT.TXT");
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), "File exists");
  EXPECT_TRUE(std::filesystem::is_symlink("REPORT.TXT"));
}

} // namespace
