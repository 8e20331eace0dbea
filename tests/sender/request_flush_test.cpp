// A request of the receiver stops the stream where the line stands: the
// sender clears its transmitter's queue (the 16550's transmit FIFO, FCR bit
// 2 at base + 2) as soon as it has read a b_nak or a b_xoff, before it
// writes anything more, so that what the line has not yet carried does not
// reach a receiver that would only drop it and answer it again.
#include <gtest/gtest.h>

#include "platform/port_trace.h"
#include "tests/sender/sender_rig.h"

namespace {

constexpr uint16_t com1_fcr = 0x3FA, com1_data = 0x3F8;

} // namespace

TEST(RequestFlush, ABNakOrABXoffClearsTheTransmitterBeforeAnythingMoreIsWritten) {
  for (int16_t request : {b_nak, b_xoff}) {
    SCOPED_TRACE(request == b_nak ? "b_nak" : "b_xoff");
    sender_rig t(9600);
    const bytes content = letters(3000);
    bool asked = false;
    t.on_data = [&](uint32_t) {
      if (asked || t.data_bytes != 500) return;
      asked = true;
      port_trace_begin(); // from the request on
      t.answer(request, t.offset_held);
      if (request == b_xoff) t.answer_at(5, t.frame(b_xon, 0));
    };
    EXPECT_EQ(t.run(t.make_file("F.DAT", content)), 0) << t.message();
    EXPECT_EQ(t.file_held, content);
    // The request's bytes are read from the data register; the first write
    // after its last byte is the clear.
    const std::vector<port_access> trace = port_trace_take();
    size_t reads = 0, clear_at = trace.size(), first_write_at = trace.size();
    for (size_t i = 0; i < trace.size(); ++i) {
      const port_access& a = trace[i];
      if (!a.out && a.port == com1_data) ++reads;
      if (a.out && a.port == com1_fcr && clear_at == trace.size()) clear_at = i;
      if (a.out && a.port == com1_data && reads > 0 && first_write_at == trace.size()) first_write_at = i;
    }
    ASSERT_LT(clear_at, trace.size()) << "the transmitter was never cleared";
    EXPECT_EQ(trace[clear_at].value & 0x04, 0x04);
    EXPECT_LT(clear_at, first_write_at) << "written before the clear";
  }
}

namespace {

// The good frames a receiver reads from `wire`, by its rules: a frame begins
// at a header byte, a second header byte in the type's place begins it
// afresh, an unknown type is a false start, and a known type takes its
// length, check bytes and all, whatever they are.
std::vector<int16_t> good_frames(const bytes& wire, uint8_t header) {
  std::vector<int16_t> found;
  size_t at = 0;
  while (at + 1 < wire.size()) {
    if (wire[at] != header || wire[at + 1] == header) {
      ++at;
      continue;
    }
    const int16_t type = wire[at + 1];
    const size_t length = size_t(frame_length(type));
    if (length == 0) {
      at += 2;
      continue;
    }
    if (at + length + 2 > wire.size()) break;
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = frame_crc(crc, wire[at + i]);
    if (wire[at + length] == crc >> 8 && wire[at + length + 1] == uint8_t(crc)) found.push_back(type);
    at += length + 2;
  }
  return found;
}

} // namespace

// The clear drops what the line has not begun, wherever that falls: inside
// the frame the sender wrote last, say.  The receiver, holding that frame's
// first bytes, must still find the b_return after them (it read the
// b_return as the frame's rest, failed the check and waited 54 ticks for
// one more).
TEST(RequestFlush, AFrameCutByTheClearDoesNotTakeTheBReturnWithIt) {
  for (int16_t cut_type : {b_header, b_data}) {
    SCOPED_TRACE(cut_type == b_header ? "b_header cut" : "b_data cut");
    sender_rig t(9600);
    const bytes content = all_values(3000); // each value once per 256: b_header frames
    size_t cut_frame_at = 0;
    t.on_frame = [&](const wire_frame& f) {
      if (cut_frame_at != 0 || f.type != cut_type || t.data_bytes < 600) return false;
      cut_frame_at = f.sent_end - f.raw.size();
      t.answer(b_nak, t.offset_held);
      return true;
    };
    EXPECT_EQ(t.run(t.make_file("F.DAT", content)), 0) << t.message();
    ASSERT_NE(cut_frame_at, 0u) << "no such frame asked behind";
    const bytes sent = t.line().sent();
    ASSERT_EQ(t.line().clears.size(), 1u);
    const size_t clear_at = t.line().clears[0];
    ASSERT_GT(clear_at, cut_frame_at);
    const size_t whole = size_t(frame_length(cut_type)) + 2;
    for (size_t kept = 1; kept < whole; ++kept) {
      SCOPED_TRACE("bytes of the frame that reached the line: " + std::to_string(kept));
      bytes seen(sent.begin() + long(cut_frame_at), sent.begin() + long(cut_frame_at + kept));
      seen.insert(seen.end(), sent.begin() + long(clear_at), sent.end());
      const std::vector<int16_t> frames = good_frames(seen, t.header);
      ASSERT_FALSE(frames.empty());
      EXPECT_EQ(frames.front(), b_return);
    }
  }
}
