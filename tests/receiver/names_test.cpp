// The local names of a received file, and names from outside that would
// leave the current directory.
#include <gtest/gtest.h>

#include "screen/status_form.h"
#include "tests/receiver/receiver_rig.h"

namespace {

using strings = std::vector<std::string>;

TEST(ReceiveNames, FileArrivesUnderItsNameAndAcksTheFirstInitUnderHeader22) {
  receiver_rig rig;
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
  EXPECT_EQ(rig.names(), strings{"REPORT.TXT"});
  ASSERT_GE(rig.frames.size(), 2u);
  EXPECT_EQ(rig.frames[0].raw, frame_of(22, b_ack, {0, 0, 0, 0}));
  EXPECT_EQ(rig.frames.back().raw, frame_of(0x9C, b_ack, {0xB8, 0x0B, 0, 0})); // 3000
  EXPECT_EQ(rig.field(field_file), "REPORT.TXT");
  EXPECT_EQ(rig.field(field_total), "3000");
  EXPECT_EQ(rig.field(field_head), "9C");
  EXPECT_EQ(rig.message(), "On line ...");
}

// The partial copy is named while the data arrives: a sender that stops
// after its first block leaves it, and only it, in the directory.
struct name_case {
  const char* announced;
  const char* bad;
};
void PrintTo(const name_case& c, std::ostream* os) { *os << c.announced; }

class PartialName : public testing::TestWithParam<name_case> {};

TEST_P(PartialName, IsKeptUnderTheBadName) {
  receiver_rig rig;
  rig.announced.name = GetParam().announced;
  const bytes first(rig.content.begin(), rig.content.begin() + 1000);
  rig.stream_after_ack = [&](uint32_t) { return blocks_of(rig.header, first, 0, 1000, false); };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), "Time out or carrier");
  EXPECT_EQ(rig.names(), strings{GetParam().bad});
  EXPECT_EQ(rig.file(GetParam().bad), first);
  EXPECT_TRUE(rig.recovery_shown());
}

INSTANTIATE_TEST_SUITE_P(
    Names, PartialName,
    testing::Values(name_case{"REPORT.TXT", "REPORT.BAD"}, name_case{"ARC.TAR", "ARC.BAD"},
                    name_case{"A.B.C", "A.BAD"}, name_case{"README", "README.BAD"},
                    name_case{"ABCDEFGHIJ", "ABCDEFGHIJ.B"},
                    // The cut would leave the name itself, or a part of it.
                    name_case{"ABCDEFGHIJKL", "ABCDEFGHIJKL.BAD"},
                    name_case{"ABCDEFGHIJKLM", "ABCDEFGHIJKLM.BAD"},
                    // A name that is its own bad name.
                    name_case{"OLD.BAD", "OLD.BAD.BAD"},
                    // Directory and drive parts from outside are dropped.
                    name_case{"../../X.TXT", "X.BAD"}, name_case{"C:\\DL\\DAT.Z", "DAT.BAD"},
                    name_case{"/etc/passwd", "passwd.BAD"}, name_case{"A:NAME.TXT", "NAME.BAD"}));

TEST(ReceiveNames, GivenNameLosesItsDirectoryAndTheFormShowsTheAnnouncedName) {
  for (const char* given : {"C:\\DL\\DATA.ZIP", "/tmp/../etc/DATA.ZIP", "sub/dir\\DATA.ZIP"}) {
    receiver_rig rig;
    EXPECT_EQ(rig.run(given), 3) << given;
    EXPECT_EQ(rig.names(), strings{"DATA.ZIP"}) << given;
    EXPECT_EQ(rig.file("DATA.ZIP"), rig.content);
    EXPECT_EQ(rig.field(field_file), "REPORT.TXT");
  }
}

// Names that are no file in the current directory: refused with the
// Ctrl-X burst, twice, before anything is written.
struct refused_case {
  const char* given;     // null: the announced name is tested
  const char* announced;
};
void PrintTo(const refused_case& c, std::ostream* os) { *os << (c.given ? c.given : "announced ") << c.announced; }

class RefusedName : public testing::TestWithParam<refused_case> {};

TEST_P(RefusedName, IsRefusedWithTheBurstAndAMessage) {
  receiver_rig rig;
  rig.announced.name = GetParam().announced;
  EXPECT_EQ(rig.run(GetParam().given), -1);
  EXPECT_EQ(rig.cans, 12);
  EXPECT_EQ(rig.count(b_ack), 0);
  EXPECT_EQ(rig.message().rfind("Bad file name", 0), 0u) << rig.message();
  EXPECT_TRUE(rig.names().empty());
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedName,
                         testing::Values(refused_case{nullptr, ""}, refused_case{nullptr, "."},
                                         refused_case{nullptr, ".."}, refused_case{nullptr, "DIR/"},
                                         refused_case{nullptr, "..\\.."}, refused_case{nullptr, "x/.."},
                                         refused_case{nullptr, "C:"}, refused_case{"..", "OK.TXT"},
                                         refused_case{"/tmp/", "OK.TXT"},
                                         refused_case{"C:\\DL\\", "OK.TXT"}));

TEST(ReceiveNames, AFourteenCharacterAnnouncedNameIsTakenWhole) {
  receiver_rig rig;
  rig.announced.name = "ABCDEFGHIJ.TXT"; // fills the field, no terminator
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.names(), strings{"ABCDEFGHIJ.TXT"});
}

} // namespace
