// What a request meets of the stream: no more than four frames ahead of the
// wire, and nothing but raw data until a b_data has left it and a b_nak
// could have come back.  A receiver that keeps to the original counts every
// frame reaching it after its b_nak as a failed attempt.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/ports.h"
#include "tests/sender/sender_rig.h"
#include "transfer/send_tail.h"

namespace {

// The wire as the sender's line carries it: every byte a character time
// after the one before, or after it was written.
struct wire_watch {
  int64_t character_ns;
  int64_t end_ns = 0;                  // when the last byte written leaves
  std::vector<int64_t> frame_ends_ns; // when each frame's last byte leaves
  std::vector<int> queued_at_frame;   // frames not yet carried as each is written
  std::vector<int64_t> listen_ns;     // from each b_data's end to the next frame's start

  void byte_sent(int64_t now_ns) { end_ns = std::max(end_ns, now_ns) + character_ns; }
  void frame_written(int64_t now_ns, int16_t type, size_t length) {
    const int64_t began_ns = end_ns - int64_t(length) * character_ns;
    if (!frame_ends_ns.empty() && last_type == b_data) listen_ns.push_back(began_ns - frame_ends_ns.back());
    frame_ends_ns.push_back(end_ns);
    queued_at_frame.push_back(int(std::count_if(frame_ends_ns.begin(), frame_ends_ns.end(),
                                                [&](int64_t end) { return end > now_ns; })));
    last_type = type;
  }
  int16_t last_type = 0;
};

} // namespace

TEST(SendTail, FewFramesAheadOfTheWireAndARawListenAfterEachBData) {
  for (const uint32_t bps : {9600u, 115200u}) {
    SCOPED_TRACE(bps);
    sender_rig t(bps);
    // The divisor for the speed (12 for 9600, 1 for 115200), 8N1.
    port_out(0x3FB, 0x80);
    port_out(0x3F8, uint8_t(115200 / bps));
    port_out(0x3F9, 0);
    port_out(0x3FB, 0x03);
    wire_watch wire{10 * 1'000'000'000LL / bps};
    auto parse = t.line().on_sent;
    t.line().on_sent = [&](uint8_t b) {
      wire.byte_sent(t.now_ns());
      parse(b);
    };
    t.on_frame = [&](const wire_frame& f) {
      if (f.type == b_header || f.type == b_data) wire.frame_written(t.now_ns(), f.type, f.raw.size());
      return false;
    };
    const bytes content = all_values(40000); // a b_header every 256 bytes
    EXPECT_EQ(t.run(t.make_file("TAIL.DAT", content)), 0) << t.message();
    EXPECT_EQ(t.file_held, content);
    ASSERT_FALSE(wire.queued_at_frame.empty());
    EXPECT_LE(*std::max_element(wire.queued_at_frame.begin(), wire.queued_at_frame.end()), frames_ahead_limit);
    ASSERT_FALSE(wire.listen_ns.empty());
    const int64_t listen = int64_t(listen_microseconds(bps)) * 1000;
    EXPECT_GE(*std::min_element(wire.listen_ns.begin(), wire.listen_ns.end()), std::min<int64_t>(listen, 16 * wire.character_ns));
  }
}

// The rules as counts.
TEST(SendTail, TheGuardsRules) {
  tail_guard g;
  for (int i = 0; i < frames_ahead_limit; ++i) {
    EXPECT_FALSE(g.frame_must_wait()) << i;
    g.frame_written();
  }
  EXPECT_TRUE(g.frame_must_wait());
  g.wire_empty();
  EXPECT_FALSE(g.frame_must_wait());

  // Four CANs in a row read as the Ctrl-X burst: a run counts as a full load.
  for (int i = 0; i < can_run_length; ++i) g.raw_written(can_byte, can_byte);
  EXPECT_TRUE(g.frame_must_wait());
  for (int i = 0; i < can_run_length - 1; ++i) g.raw_written(can_byte, can_byte);
  EXPECT_TRUE(g.raw_must_wait(can_byte, can_byte));
  EXPECT_FALSE(g.raw_must_wait('a', can_byte));
  g.wire_empty();

  // After a b_data: raw bytes for the listen, a frame only onto an empty wire.
  g.data_closed(3);
  EXPECT_TRUE(g.frame_must_wait());
  EXPECT_TRUE(g.frame_in_listen());
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(g.listen_due());
    g.raw_written('a', can_byte);
  }
  EXPECT_TRUE(g.listen_due());
  g.wire_empty();
  EXPECT_FALSE(g.listen_due());
  EXPECT_FALSE(g.frame_must_wait());

  // A b_nak repeating the b_return's offset is stale until its listen is
  // over, or a b_data or a pause came.
  g.returned_from(512, 2);
  EXPECT_TRUE(g.stale(512));
  EXPECT_FALSE(g.stale(1024));
  g.wire_empty(); // a frame waited within the listen: not over yet
  EXPECT_TRUE(g.stale(512));
  g.listen_over();
  EXPECT_FALSE(g.stale(512));
  g.returned_from(512, 2);
  g.data_closed(2);
  EXPECT_FALSE(g.stale(512));
}
