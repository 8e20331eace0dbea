// Several files in one run: each b_init says how many files follow, the
// next 'S' may come right behind the receiver's final b_ack and its repeat,
// a file refused on either side is skipped, and a lost line ends the batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "screen/status_form.h"
#include "tests/sender/sender_rig.h"
#include "transfer/batch_account.h"
#include "transfer/send_batch.h"
#include "transfer/send_file.h"

namespace {

// A receiver of our kind: the final b_ack twice, then at once the 'S' for
// the next file, while `more` says one is wanted.  refuse: names whose
// b_init it answers with the Ctrl-X burst twice, then the next 'S'.
struct batch_receiver {
  sender_rig& t;
  std::vector<std::string> refuse;
  int files_wanted;
  std::vector<uint8_t> counts;       // the count byte of each b_init
  std::vector<std::string> names;    // and its file_name
  std::vector<int64_t> final_acks;   // when each final b_ack went
  std::vector<int64_t> inits;        // when each b_init was whole

  batch_receiver(sender_rig& rig, int wanted, std::vector<std::string> refused = {})
      : t(rig), refuse(std::move(refused)), files_wanted(wanted) {
    t.on_frame = [this](const wire_frame& f) {
      if (f.type == b_init) {
        inits.push_back(t.now_ns());
        counts.push_back(f.raw[21]);
        names.emplace_back(reinterpret_cast<const char*>(f.raw.data() + 2));
        for (const std::string& name : refuse) {
          if (name == names.back()) {
            t.line().feed(bytes(12, can_byte));
            next_start();
            return true;
          }
        }
        return false; // the rig's b_ack
      }
      if (f.type == b_end) {
        final_acks.push_back(t.now_ns());
        t.answer(b_ack, uint32_t(t.offset_held));
        t.answer(b_ack, uint32_t(t.offset_held));
        next_start();
        return true;
      }
      return false;
    };
  }
  void next_start() {
    t.header = first_header_byte;
    if (--files_wanted > 0) t.line().feed({start_byte});
  }
};

std::vector<std::string> make_files(sender_rig& t, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < names.size(); ++i) paths.push_back(t.make_file(names[i], letters(300 + 100 * i)));
  return paths;
}

} // namespace

TEST(SendBatch, EachAnnouncementCountsTheFilesThatFollowAndTheNextStartsAtOnce) {
  sender_rig t(9600);
  batch_receiver r(t, 3);
  const std::vector<std::string> paths = make_files(t, {"A.TXT", "B.TXT", "C.TXT"});
  t.answer_at(25, {start_byte}); // after the first file's quiet wait
  EXPECT_EQ(send_batch(paths), 0) << t.message();
  EXPECT_EQ(r.counts, (std::vector<uint8_t>{2, 1, 0}));
  EXPECT_EQ(r.names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  // The repeat of the final b_ack is passed over, and the 'S' behind it is
  // answered well within half a second: no quiet wait drops it.
  ASSERT_EQ(r.inits.size(), 3u);
  for (size_t i = 0; i < 2; ++i) EXPECT_LT(r.inits[i + 1] - r.final_acks[i], 9 * tick_ns) << i;
  EXPECT_TRUE(whole_batch_arrived());
}

TEST(SendBatch, TheCountIsCappedAt255) {
  sender_rig t(9600);
  std::vector<std::string> names;
  for (int i = 0; i < 258; ++i) names.push_back("F" + std::to_string(i));
  batch_receiver r(t, int(names.size()));
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(t.make_file(name, {}));
  t.answer_at(25, {start_byte});
  EXPECT_EQ(send_batch(paths), 0) << t.message();
  ASSERT_EQ(r.counts.size(), names.size());
  EXPECT_EQ((std::vector<uint8_t>(r.counts.begin(), r.counts.begin() + 4)), (std::vector<uint8_t>{255, 255, 255, 254}));
  EXPECT_EQ(r.counts.back(), 0);
}

TEST(SendBatch, AFileTheReceiverRefusesIsSkippedAndTheBatchGoesOn) {
  sender_rig t(9600);
  batch_receiver r(t, 3, {"B.TXT"});
  const std::vector<std::string> paths = make_files(t, {"A.TXT", "B.TXT", "C.TXT"});
  t.answer_at(25, {start_byte});
  EXPECT_EQ(send_batch(paths), -1);
  EXPECT_EQ(r.names, (std::vector<std::string>{"A.TXT", "B.TXT", "C.TXT"}));
  ASSERT_EQ(batch_files.size(), 3u);
  EXPECT_TRUE(batch_files[0].arrived);
  EXPECT_FALSE(batch_files[1].arrived);
  EXPECT_EQ(batch_files[1].reason, "End with Ctrl-X");
  EXPECT_TRUE(batch_files[2].arrived);
}

TEST(SendBatch, AFileThatCannotBeSentIsRefusedByNameAndTheOthersGo) {
  sender_rig t(9600);
  batch_receiver r(t, 2);
  const std::vector<std::string> files = make_files(t, {"A.TXT", "C.TXT"});
  const std::vector<std::string> paths = {files[0], files[0] + ".missing", files[1]};
  t.answer_at(25, {start_byte});
  EXPECT_EQ(send_batch(paths), -1);
  EXPECT_EQ(r.counts, (std::vector<uint8_t>{1, 0})); // only the files that go are counted
  ASSERT_EQ(batch_files.size(), 3u);
  EXPECT_EQ(batch_files[1].reason, "\"" + paths[1] + "\": No such file or directory");
  EXPECT_TRUE(batch_files[0].arrived && batch_files[2].arrived);
}

TEST(SendBatch, ALostLineEndsTheBatch) {
  sender_rig t(9600);
  batch_receiver r(t, 1); // no 'S' after the first file
  const std::vector<std::string> paths = make_files(t, {"A.TXT", "B.TXT", "C.TXT"});
  t.answer_at(25, {start_byte});
  EXPECT_EQ(send_batch(paths), -1);
  EXPECT_EQ(r.names.size(), 1u);
  ASSERT_EQ(batch_files.size(), 3u);
  EXPECT_EQ(batch_files[1].reason, "Timeout or carrier");
  EXPECT_EQ(batch_files[2].reason, ""); // never tried
}

TEST(SendRefusal, ARefusedFileAnswersTheStartByteWithTheCtrlXBurstUnlessAnotherFollows) {
  const struct {
    bool answer_refusal;
    bytes sent;
  } cases[] = {{true, bytes(6, can_byte)}, {false, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer_refusal);
    sender_rig t(9600);
    const std::string dir = std::filesystem::path(t.make_file("d/F.DAT", letters(10))).parent_path();
    t.answer_at(25, {start_byte});
    send_order order;
    order.answer_refusal = c.answer_refusal;
    EXPECT_EQ(send_file(dir.c_str(), order), -1);
    EXPECT_EQ(t.line().sent(), c.sent);
    EXPECT_EQ(t.message(), "Error: the file cannot be opened for reading");
    EXPECT_EQ(last_send_stage, send_stage::refused);
  }
}
