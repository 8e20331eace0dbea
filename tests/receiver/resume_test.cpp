// Continuing a partial file only where it is plainly this receive's and this
// file's: its tail is sent again and compared before anything is added; a
// link, a FIFO or a file locked by another receive or program is never
// written; the finished file is named only while the partial is still the
// file written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>

#include "platform/folder_files.h"
#include "tests/receiver/receiver_rig.h"
#include "transfer/receive_file.h"

namespace {

using strings = std::vector<std::string>;
using offsets = std::vector<uint32_t>;

const bytes whole = letters(10000, 4);

// REPORT.BAD holds `partial`; the sender sends `whole`.
struct resume_case {
  const char* label;
  bytes partial;
  bool continued;   // the partial is taken as the file's start
  uint32_t first_ack;
};
void PrintTo(const resume_case& c, std::ostream* os) { *os << c.label; }

bytes changed_at(bytes b, size_t at) {
  b[at] = uint8_t(b[at] == 'x' ? 'y' : 'x');
  return b;
}

class Resume : public testing::TestWithParam<resume_case> {};

TEST_P(Resume, ComparesTheTailBeforeContinuing) {
  const resume_case& c = GetParam();
  receiver_rig rig;
  rig.content = whole;
  rig.make_file("REPORT.BAD", c.partial);
  EXPECT_EQ(rig.run(), 10) << rig.message();
  EXPECT_EQ(rig.file("REPORT.TXT"), whole);
  EXPECT_EQ(rig.frames[0].offset(), c.first_ack);
  if (c.continued) {
    EXPECT_EQ(rig.count(b_nak), 0);
    EXPECT_EQ(rig.names(), strings{"REPORT.TXT"});
    return;
  }
  // Asked for from 0, the old partial kept whole beside the new file.
  EXPECT_EQ(rig.offsets(b_nak), offsets{0});
  EXPECT_EQ(rig.message(), "Kept old REPORT.BAD as REPORT.BAD.1");
  EXPECT_EQ(rig.file("REPORT.BAD.1"), c.partial);
  EXPECT_EQ(rig.names(), (strings{"REPORT.BAD.1", "REPORT.TXT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Partials, Resume,
    testing::Values(resume_case{"TheFilesStart", part(whole, 0, 7000), true, 7000 - 4096},
                    resume_case{"ShortIsComparedWhole", part(whole, 0, 1500), true, 0},
                    resume_case{"TheWholeFile", whole, true, 10000 - 4096},
                    resume_case{"LastByteDiffers", changed_at(part(whole, 0, 7000), 6999), false, 7000 - 4096},
                    resume_case{"FirstComparedByteDiffers", changed_at(part(whole, 0, 7000), 7000 - 4096), false,
                                7000 - 4096},
                    resume_case{"AnotherFile", letters(6000, 99), false, 6000 - 4096}),
    [](const testing::TestParamInfo<resume_case>& row) { return std::string(row.param.label); });

// A file changed in place keeps its name, size and time, and so the note
// recorded with its partial: the comparison still finds it.
TEST(Resume, ANotedPartialWhoseTailChangedIsNotContinued) {
  temp_dir dir;
  {
    receiver_rig first(dir.path);
    if (!notes_kept_here()) GTEST_SKIP() << "no extended attributes here";
    first.content = whole;
    first.stream_after_ack = [&](uint32_t) { return blocks_of(first.header, part(whole, 0, 8192), 0, 1024, false); };
    EXPECT_EQ(first.run(), -1);
  }
  receiver_rig second(dir.path);
  second.content = changed_at(whole, 8000);
  EXPECT_EQ(second.run(), 10);
  EXPECT_EQ(second.offsets(b_nak), offsets{0});
  EXPECT_EQ(second.file("REPORT.TXT"), second.content);
  EXPECT_EQ(second.file("REPORT.BAD.1"), part(whole, 0, 8192));
}

// A partial that is a hard link would carry every write to its other name,
// outside the folder perhaps; a FIFO would hold the receive.  Neither is
// opened for writing: each is moved aside and the file written anew.
TEST(Resume, APartialThatIsNotPlainlyOursIsNeverWritten) {
  temp_dir outside;
  const std::string elsewhere = outside.path + "/elsewhere";
  for (int kind = 0; kind < 2; ++kind) {
    receiver_rig rig;
    rig.content = whole;
    if (kind == 0) {
      std::ofstream(elsewhere, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()), 5000);
      ASSERT_EQ(link(elsewhere.c_str(), "REPORT.BAD"), 0);
    } else {
      ASSERT_EQ(mkfifo("REPORT.BAD", 0600), 0);
    }
    EXPECT_EQ(rig.run(), 10) << kind;
    EXPECT_EQ(rig.frames[0].offset(), 0u) << kind;
    EXPECT_EQ(rig.file("REPORT.TXT"), whole) << kind;
    EXPECT_EQ(rig.message(), "Kept old REPORT.BAD as REPORT.BAD.1") << kind;
    EXPECT_EQ(rig.names(), (strings{"REPORT.BAD.1", "REPORT.TXT"})) << kind;
    if (kind == 0) {
      EXPECT_EQ(rig.file(elsewhere), part(whole, 0, 5000));
      struct stat st;
      ASSERT_EQ(stat(elsewhere.c_str(), &st), 0);
      EXPECT_EQ(st.st_nlink, 2u); // its second name moved, not broken
    }
  }
}

// Another receive, or another program, holds the partial or (under "/off")
// the old target: neither is continued, moved or replaced.  A program's
// hold is a flock or a record lock (fcntl) of any kind.
TEST(Resume, AFileHeldByAnotherReceiveOrProgramIsLeftAlone) {
  const bytes partial = part(whole, 0, 6000), old_target = letters(500, 9);
  const struct {
    const char* label;
    const char* locked; // REPORT.BAD, or REPORT.TXT under "/off"
    std::function<bool(int fd)> hold;
    const char* message;
  } rows[] = {
      {"a receive", "REPORT.BAD", [](int fd) { return hold_exclusive(fd) == file_hold::taken; },
       "REPORT.BAD in use by another receive"},
      {"a flock", "REPORT.BAD", [](int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; },
       "REPORT.BAD in use by another program"},
      {"a write lock on a range", "REPORT.BAD", [](int fd) {
         struct flock range {};
         range.l_type = F_WRLCK;
         range.l_start = 100;
         range.l_len = 10;
         return fcntl(fd, F_SETLK, &range) == 0;
       }, "REPORT.BAD in use by another program"},
      {"a read lock on it all", "REPORT.BAD", [](int fd) {
         struct flock all {};
         all.l_type = F_RDLCK;
         return fcntl(fd, F_SETLK, &all) == 0;
       }, "REPORT.BAD in use by another program"},
      {"a flock on the target", "REPORT.TXT", [](int fd) { return flock(fd, LOCK_SH | LOCK_NB) == 0; },
       "REPORT.TXT in use by another program"},
      {"a write lock on the target", "REPORT.TXT", [](int fd) { return lockf(fd, F_TLOCK, 0) == 0; },
       "REPORT.TXT in use by another program"},
  };
  for (const auto& r : rows) {
    receiver_rig rig;
    rig.content = whole;
    const bool target = std::string(r.locked) == "REPORT.TXT";
    recovery_on = !target;
    rig.make_file("REPORT.BAD", partial);
    if (target) rig.make_file("REPORT.TXT", old_target);
    // In a child process, so that the locks are another program's.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    if (other == 0) {
      const int fd = open(r.locked, O_RDWR);
      const char held = fd >= 0 && r.hold(fd) ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y') << r.label;
    EXPECT_EQ(rig.run(), -1) << r.label;
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(rig.message(), r.message) << r.label;
    EXPECT_EQ(rig.cans, 12) << r.label;
    EXPECT_EQ(rig.count(b_ack), 0) << r.label;
    EXPECT_EQ(rig.names(), target ? strings({"REPORT.BAD", "REPORT.TXT"}) : strings{"REPORT.BAD"}) << r.label;
    EXPECT_EQ(rig.file("REPORT.BAD"), partial) << r.label;
    if (target) {
      EXPECT_EQ(rig.file("REPORT.TXT"), old_target) << r.label;
    }
  }
}

// A program that locks the old target while the new file arrives keeps it:
// the receive fails at its end, the new data kept under REPORT.BAD.
TEST(Resume, ATargetLockedDuringTheReceiveIsNotReplaced) {
  receiver_rig rig;
  rig.content = whole;
  recovery_on = false;
  const bytes old_target = letters(500, 9);
  rig.make_file("REPORT.TXT", old_target);
  pid_t other = -1;
  rig.on_frame = [&](const sent_frame& f) {
    if (f.type != b_ack || other >= 0) return false;
    int ready[2];
    if (pipe(ready) != 0) return false;
    other = fork();
    if (other == 0) {
      // A record of the file's data (one to its end would meet the
      // receive's own hold, and wait for it).
      const int fd = open("REPORT.TXT", O_RDWR);
      const char held = fd >= 0 && lockf(fd, F_TLOCK, 100) == 0 ? 'y' : 'n';
      if (write(ready[1], &held, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    char held = 0;
    EXPECT_EQ(read(ready[0], &held, 1), 1);
    EXPECT_EQ(held, 'y');
    close(ready[0]);
    close(ready[1]);
    return false;
  };
  EXPECT_EQ(rig.run(), -1);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  EXPECT_EQ(rig.message(), "REPORT.TXT in use by another program");
  EXPECT_TRUE(rig.recovery_shown());
  EXPECT_EQ(rig.count(b_ack), 1); // the announcement's only
  EXPECT_EQ(rig.file("REPORT.TXT"), old_target);
  EXPECT_EQ(rig.file("REPORT.BAD"), whole);
}

// While this receive runs, its partial is moved and another file put under
// its name: the end does not give that file the target's name, and says
// where this receive's data is.
TEST(Resume, APartialReplacedDuringTheReceiveIsNotNamed) {
  receiver_rig rig;
  rig.content = whole;
  rig.on_frame = [&](const sent_frame& f) {
    if (f.type == b_ack && !rig.in_data_phase) {
      std::filesystem::rename("REPORT.BAD", "MOVED");
      rig.make_file("REPORT.BAD", {'o', 't', 'h', 'e', 'r'});
    }
    return false;
  };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), "Partial replaced; data in REPORT.BAD.1");
  EXPECT_EQ(rig.cans, 12);
  EXPECT_FALSE(rig.exists("REPORT.TXT"));
  EXPECT_EQ(rig.file("REPORT.BAD"), (bytes{'o', 't', 'h', 'e', 'r'}));
  EXPECT_EQ(rig.file("REPORT.BAD.1"), whole);
  EXPECT_EQ(rig.file("MOVED"), whole); // the same file, by its two names
}

} // namespace
