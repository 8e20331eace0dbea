// The first b_ack lost on the line: the sender announces again under header
// byte 22 while the receiver reads the data stream under the new header byte.
// Until the first block is in, such a b_init is recognised and answered again
// under 22; data bytes that only look like its start are data.
#include <gtest/gtest.h>

#include "tests/receiver/receiver_rig.h"

namespace {

using offsets = std::vector<uint32_t>;

bytes with_at(bytes b, size_t at, const bytes& piece) {
  std::copy(piece.begin(), piece.end(), b.begin() + long(at));
  return b;
}

TEST(LostAck, AnInitUnder22IsAnsweredAgainUnder22) {
  for (int lost : {1, 3}) {
    receiver_rig rig;
    rig.content = letters(5000);
    rig.make_file("REPORT.BAD", part(rig.content, 0, 2000)); // resumed, too
    int acks = 0;
    rig.on_frame = [&](const sent_frame& f) {
      if (f.type != b_ack || ++acks > lost) return false;
      EXPECT_EQ(f.raw[0], first_header_byte) << acks;
      rig.feed(rig.init_bytes()); // the sender heard nothing and announces again
      return true;
    };
    EXPECT_EQ(rig.run(), 5) << rig.message();
    offsets expected(size_t(lost) + 1, 0u); // the partial's 2000 bytes are all compared
    expected.push_back(5000);
    EXPECT_EQ(rig.offsets(b_ack), expected) << lost;
    EXPECT_EQ(rig.count(b_nak), 0) << lost;
    EXPECT_EQ(rig.file("REPORT.TXT"), rig.content) << lost;
  }
}

// Data that begins like a b_init under 22 (before the first block), or is
// one (after it), is stored as it came.
TEST(LostAck, DataThatLooksLikeAnAnnouncementIsData) {
  receiver_rig rig;
  const bytes init = rig.init_bytes();
  bytes content = letters(6000);
  content = with_at(content, 10, {22, 2, 22, 22, 2});
  content = with_at(content, 100, part(init, 0, 27)); // a b_init but for its last byte
  content = with_at(content, 1022, {22, 2});            // read ahead into the b_data frame
  content = with_at(content, 2000, init);               // after the first block: data
  content.back() = 22;                                  // read ahead into the b_end
  rig.content = content;
  EXPECT_EQ(rig.run(), 6) << rig.message();
  EXPECT_EQ(rig.count(b_ack), 2);
  EXPECT_EQ(rig.count(b_nak), 0);
  EXPECT_EQ(rig.file("REPORT.TXT"), content);
}

} // namespace
