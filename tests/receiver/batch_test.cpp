// Several files in one run: the receiver takes as many as each b_init says
// follow, asks for the next one at once, skips one it refuses, and ends
// when the count is 0 or the line is lost.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/receiver/receiver_rig.h"
#include "transfer/batch_account.h"
#include "transfer/receive_batch.h"
#include "transfer/receive_file.h"

namespace {

struct batch_entry {
  std::string name;
  bytes content;
};

// The scripted sender announces the files in turn, one per 'S', each with
// the count of those after it; past the last it stays silent.
struct batch_sender {
  receiver_rig& rig;
  std::vector<batch_entry> files;
  std::vector<int64_t> start_times; // of each 'S'
  std::vector<int64_t> final_acks;  // of the first b_ack that answers each b_end
  bool ended = false;               // the file announced last has its final b_ack

  batch_sender(receiver_rig& r, std::vector<batch_entry> f) : rig(r), files(std::move(f)) {
    rig.on_start = [this](int count) {
      start_times.push_back(rig.now_ns());
      const size_t next = size_t(count - 1);
      if (next >= files.size()) return;
      rig.announced.name = files[next].name;
      rig.announced.files_after = uint8_t(files.size() - 1 - next);
      rig.content = files[next].content;
      rig.header = first_header_byte;
      rig.in_data_phase = false;
      ended = false;
      rig.feed(rig.init_bytes());
    };
    rig.on_frame = [this](const sent_frame& f) {
      if (f.type == b_ack && rig.in_data_phase && f.offset() == rig.content.size() && !ended) {
        final_acks.push_back(rig.now_ns());
        ended = true;
      }
      return false;
    };
  }
};

std::vector<batch_entry> three_files() {
  return {{"A.TXT", letters(3000, 1)}, {"B.TXT", letters(5000, 2)}, {"C.TXT", letters(100, 3)}};
}

} // namespace

TEST(ReceiveBatch, TakesEveryFileTheCountSaysFollowsAndAsksForTheNextAtOnce) {
  receiver_rig rig;
  batch_sender sender(rig, three_files());
  EXPECT_EQ(receive_batch(nullptr), 0);
  for (const batch_entry& f : sender.files) EXPECT_EQ(rig.file(f.name), f.content) << f.name;
  EXPECT_EQ(rig.starts, 3); // no 'S' lost, none repeated
  ASSERT_EQ(sender.final_acks.size(), 3u);
  // The next 'S' follows the final b_ack and its repeat (3 ticks), with no
  // quiet wait of a second before it.
  for (size_t i = 0; i < 2; ++i) EXPECT_LT(sender.start_times[i + 1] - sender.final_acks[i], 5 * tick_ns) << i;
  ASSERT_EQ(batch_files.size(), 3u);
  EXPECT_TRUE(whole_batch_arrived());
}

TEST(ReceiveBatch, AFileRefusedHereIsSkippedAndTheBatchGoesOn) {
  receiver_rig rig;
  const bytes old = letters(10, 9);
  rig.make_file("B.TXT", old);
  batch_sender sender(rig, three_files());
  EXPECT_EQ(receive_batch(nullptr), -1);
  EXPECT_EQ(rig.file("A.TXT"), sender.files[0].content);
  EXPECT_EQ(rig.file("B.TXT"), old);
  EXPECT_EQ(rig.file("C.TXT"), sender.files[2].content);
  ASSERT_EQ(batch_files.size(), 3u);
  EXPECT_FALSE(batch_files[1].arrived);
  EXPECT_EQ(batch_files[1].name, "B.TXT");
  EXPECT_EQ(batch_files[1].reason, "File exists");
  EXPECT_EQ(batch_files_missing, 0u);
}

TEST(ReceiveBatch, ALostLineEndsTheBatchWithTheFilesStillToCome) {
  receiver_rig rig;
  batch_sender sender(rig, three_files());
  sender.files.resize(1);
  // The first file says two more follow, and then nothing comes.
  rig.on_start = [&, first = true](int) mutable {
    if (!first) return;
    first = false;
    rig.announced.name = "A.TXT";
    rig.announced.files_after = 2;
    rig.content = sender.files[0].content;
    rig.feed(rig.init_bytes());
  };
  EXPECT_EQ(receive_batch(nullptr), -1);
  EXPECT_EQ(rig.file("A.TXT"), sender.files[0].content);
  ASSERT_EQ(batch_files.size(), 1u);
  EXPECT_TRUE(batch_files[0].arrived);
  EXPECT_EQ(batch_files_missing, 2u);
  EXPECT_EQ(batch_missing_reason, "Error on initialize block");
}

TEST(ReceiveBatch, AGivenNameIsTakenOnlyByAFileThatComesAlone) {
  const struct {
    uint8_t files_after;
    const char* written;
  } cases[] = {{0, "MINE.TXT"}, {1, "A.TXT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.files_after));
    receiver_rig rig;
    rig.announced.name = "A.TXT";
    rig.announced.files_after = c.files_after;
    EXPECT_NE(receive_file("MINE.TXT"), -1);
    EXPECT_EQ(rig.names(), std::vector<std::string>{c.written});
    EXPECT_EQ(last_receive.files_after, c.files_after);
  }
}
