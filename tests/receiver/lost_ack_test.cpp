// The first b_ack lost on the line: the sender announces again under header
// byte 22 while the receiver reads the data stream under the new header byte.
// As the first bytes after the b_ack, a b_init equal to the one answered is
// recognised and answered again under 22; anything else is data.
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
    expected.push_back(5000); // the last b_ack is sent twice
    EXPECT_EQ(rig.offsets(b_ack), expected) << lost;
    EXPECT_EQ(rig.count(b_nak), 0) << lost;
    EXPECT_EQ(rig.file("REPORT.TXT"), rig.content) << lost;
  }
}

// Data that begins like a b_init under 22, or is one, is stored as it came:
// anywhere after the stream's first byte, and as its first bytes unless it
// equals the b_init answered in every field.  (A file that begins with a
// capture of this protocol's traffic, or one crafted to be taken for a new
// announcement and stored as the payload behind it.)
TEST(LostAck, DataThatLooksLikeAnAnnouncementIsData) {
  const announcement other;
  const struct {
    const char* what;
    announcement init;
    size_t at;
  } cases[] = {
      {"another name", {"OTHER.TXT", other.time, other.new_header, -1}, 0},
      {"another time", {other.name, other.time + 1, other.new_header, -1}, 0},
      {"another header byte", {other.name, other.time, 0x7E, -1}, 0},
      {"another size", {other.name, other.time, other.new_header, 100}, 0},
      {"not the first bytes", other, 1},
      {"after the first block", other, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    receiver_rig rig;
    const uint32_t size = c.init.size < 0 ? 6000 : uint32_t(c.init.size);
    bytes content = letters(6000);
    content = with_at(content, 10 + (c.at == 0 ? 100 : 0), {22, 2, 22, 22, 2});
    content = with_at(content, 1022, {22, 2});            // read ahead into the b_data frame
    content = with_at(content, c.at, init_frame(first_header_byte, c.init.name, size, c.init.new_header, c.init.time));
    content.back() = 22;                                  // read ahead into the b_end
    rig.content = content;
    EXPECT_EQ(rig.run(), 6) << rig.message();
    EXPECT_EQ(rig.offsets(b_ack), (offsets{0, 6000, 6000}));
    EXPECT_EQ(rig.count(b_nak), 0);
    EXPECT_EQ(rig.file("REPORT.TXT"), content);
  }
}

} // namespace
