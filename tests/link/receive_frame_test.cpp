// Frames as they come in: good frames and what they show, bad checks, the
// deadlines of both modes, false starts and the Ctrl-X burst.
#include <gtest/gtest.h>

#include "tests/link/link_test_line.h"

namespace {

const bytes good_ack = {0x16, 0x06, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xE0};
const bytes cans(size_t n) { return bytes(n, 24); }

struct received_case {
  int16_t type;
  bytes frame; // without its check
  const char* trace;
};

} // namespace

TEST(ReceiveFrame, GoodFramesGiveTheirTypeFieldsAndTrace) {
  const received_case cases[] = {
      {b_return, {0x16, 0x01, 0x00, 0x10, 0x00, 0x00}, "Rx: b_return"},
      {b_end, {0x16, 0x03, 0xEF, 0xBE}, "Rx: b_end, Crc = BEEFh"},
      {b_header, {0x16, 0x04, 0xEA}, "Rx: b_header"},
      {b_data, {0x16, 0x05, 0x00, 0x08, 0x00, 0x00, 0x34, 0x12}, "Rx: b_data"},
      {b_ack, {0x16, 0x06, 0x39, 0x30, 0x00, 0x00}, "Rx: b_ack, Byt = 12345"},
      {b_xon, {0x16, 0x11, 0xEA}, "Rx: b_xon"},
      {b_xoff, {0x16, 0x13, 0x01, 0x00, 0x00, 0x00}, "Rx: b_xoff"},
      {b_nak, {0x16, 0x15, 0xFF, 0xFF, 0xFF, 0xFF}, "Rx: b_nak, Byt = 4294967295"},
  };
  link_test_line t;
  for (const received_case& c : cases) {
    t.line.feed(with_check(c.frame));
    EXPECT_EQ(receive_frame(54, 0), c.type) << c.trace;
    EXPECT_EQ(bytes(frame_buffer(c.type), frame_buffer(c.type) + c.frame.size()), c.frame) << c.trace;
    EXPECT_EQ(trimmed(t.m.field_text(field_trace)), c.trace);
  }
  EXPECT_EQ(return_offset(), 4096u);
  EXPECT_EQ(data_offset(), 2048u);
  EXPECT_EQ(data_crc(), 0x1234);
}

TEST(ReceiveFrame, InitShowsTheAnnouncement) {
  link_test_line t;
  // A name that fills its area without a terminator is shown cut there.
  bytes frame = {0x16, 0x02};
  for (char c : std::string("ABCDEFGHIJKLMN")) frame.push_back(uint8_t(c));
  frame = frame + bytes{0, 0, 0, 0, 0x3F, 0, 0x00, 0x00, 0x01, 0x00};
  t.line.feed(with_check(frame));
  EXPECT_EQ(receive_frame(54, 0), b_init);
  EXPECT_EQ(new_header(), 0x3F);
  EXPECT_EQ(file_size(), 65536u);
  EXPECT_EQ(trimmed(t.m.field_text(field_trace)), "Rx: b_init");
  EXPECT_EQ(t.m.text_at(field_file.row, field_file.column, 14), "ABCDEFGHIJKLMN");
  EXPECT_EQ(trimmed(t.m.field_text(field_total)), "65536");
  EXPECT_EQ(trimmed(t.m.field_text(field_head)), "3F");
}

TEST(ReceiveFrame, GoodNakLeavesTheErrorCountAlone) {
  link_test_line t;
  t.line.feed(with_check({0x16, 0x15, 0x00, 0x02, 0x00, 0x00}));
  EXPECT_EQ(receive_frame(54, 0), b_nak);
  EXPECT_EQ(nak_offset(), 512u);
  EXPECT_EQ(error_count, 0);
}

TEST(ReceiveFrame, NoiseBeforeTheHeaderByteIsSkipped) {
  link_test_line t;
  t.line.feed(bytes_of("line noise") + good_ack);
  EXPECT_EQ(receive_frame(54, 0), b_ack);
}

TEST(ReceiveFrame, BadCheckCodeComesOnlyAfterBothCheckBytes) {
  const struct {
    int16_t type;
    bytes frame;
    int16_t code;
  } cases[] = {
      {b_init, bytes{0x16, 0x02} + bytes(24, 0), -2},   {b_data, {0x16, 0x05, 1, 2, 3, 4, 5, 6}, -3},
      {b_nak, {0x16, 0x15, 1, 2, 3, 4}, -4},            {b_header, {0x16, 0x04, 0xEA}, -5},
      {b_ack, {0x16, 0x06, 0, 0, 0, 0}, -6},            {b_end, {0x16, 0x03, 0, 0}, -7},
      {b_return, {0x16, 0x01, 1, 0, 0, 0}, -8},         {b_xoff, {0x16, 0x13, 1, 0, 0, 0}, -9},
      {b_xon, {0x16, 0x11, 0xEA}, -10},
  };
  link_test_line t;
  for (const auto& c : cases) {
    bytes good = with_check(c.frame);
    for (size_t wrong : {good.size() - 2, good.size() - 1}) {
      bytes bad = good;
      bad[wrong] ^= 0x01;
      // One check byte short: the call waits for the second and times out.
      t.line.feed(bytes(bad.begin(), bad.end() - 1));
      EXPECT_EQ(receive_frame(18, 0), -1) << c.code;
      // Whole: the code, and the frame behind it is read from its start.
      t.line.feed(bad + good_ack);
      EXPECT_EQ(receive_frame(18, 0), c.code) << "wrong byte " << wrong;
      EXPECT_EQ(receive_frame(18, 0), b_ack) << c.code;
      flush_rx();
    }
  }
  EXPECT_EQ(trimmed(t.m.field_text(field_trace)), "Rx: b_ack, Byt = 0");
}

TEST(ReceiveFrame, BadFrameShowsNothing) {
  link_test_line t;
  bytes bad = good_ack;
  bad.back() ^= 0xFF;
  t.line.feed(bad);
  EXPECT_EQ(receive_frame(18, 0), -6);
  EXPECT_EQ(trimmed(t.m.field_text(field_trace)), "");
}

TEST(ReceiveFrame, ModeZeroWholeFrameMustArriveWithinTicksOfTheCall) {
  link_test_line t;
  t.line.feed_at(t.ticks_from_now(2), bytes(good_ack.begin(), good_ack.begin() + 2));
  t.line.feed_at(t.ticks_from_now(12), bytes(good_ack.begin() + 2, good_ack.end()));
  EXPECT_EQ(receive_frame(10, 0), -1);

  flush_rx();
  t.line.feed_at(t.ticks_from_now(2), bytes(good_ack.begin(), good_ack.begin() + 2));
  t.line.feed_at(t.ticks_from_now(8), bytes(good_ack.begin() + 2, good_ack.end()));
  EXPECT_EQ(receive_frame(10, 0), b_ack);
}

TEST(ReceiveFrame, ModeZeroSilenceTimesOutAfterTicks) {
  link_test_line t;
  int64_t start = t.m.clock.now_ns();
  EXPECT_EQ(receive_frame(54, 0), -1);
  int64_t waited = t.m.clock.now_ns() - start;
  EXPECT_GE(waited, 53 * tick_ns);
  EXPECT_LE(waited, 55 * tick_ns);
}

TEST(ReceiveFrame, FalseStartCostsOnlyItsTwoBytes) {
  link_test_line t;
  t.line.feed(bytes{0x16, 7} + good_ack);
  EXPECT_EQ(receive_frame(54, 0), b_ack);
}

// A header byte in the type position starts the frame again, in both modes,
// so a stray header byte right before a frame does not cost the frame.
TEST(ReceiveFrame, AHeaderByteAsTypeStartsTheFrameAgain) {
  link_test_line t;
  t.line.feed(bytes{0x16} + good_ack);
  EXPECT_EQ(receive_frame(54, 0), b_ack);
  t.line.feed(bytes{0x16, 0x16} + good_ack);
  EXPECT_EQ(receive_frame(54, 0), b_ack);

  t.line.feed(good_ack);
  last_byte = 0x16;
  EXPECT_EQ(receive_frame(0, 2), b_ack);

  // In mode 2 only the call's per-byte time bounds it: a long run of header
  // bytes is no frame start.
  t.line.feed(bytes(40, 0x16) + good_ack);
  last_byte = 0x16;
  EXPECT_EQ(receive_frame(0, 2), -1);
}

// Where the header byte is itself a frame type, header-header is that frame.
TEST(ReceiveFrame, AHeaderByteThatIsAFrameTypeIsThatType) {
  link_test_line t;
  header_byte = 5;
  build_frames();
  t.line.feed(with_check({0x05, 0x05, 0x00, 0x02, 0x00, 0x00, 0x34, 0x12}));
  EXPECT_EQ(receive_frame(54, 0), b_data);
  EXPECT_EQ(data_offset(), 512u);
}

TEST(ReceiveFrame, FourCansWithinFourTicksAreTheBurst) {
  link_test_line t;
  t.line.feed(cans(1));
  t.line.feed_at(t.ticks_from_now(1), cans(1));
  t.line.feed_at(t.ticks_from_now(2), cans(2));
  EXPECT_EQ(receive_frame(54, 0), ctrl_x);
}

TEST(ReceiveFrame, HeaderByteAndThreeCansAreTheBurst) {
  link_test_line t;
  t.line.feed(bytes{0x16} + cans(3));
  EXPECT_EQ(receive_frame(54, 0), ctrl_x);
}

TEST(ReceiveFrame, ShortCanRunFailsWithinFourTicksOfItsFirstCan) {
  link_test_line t;
  int64_t first_can = t.ticks_from_now(1);
  t.line.feed_at(first_can, cans(3));
  // A good frame long after the run must not rescue the call.
  t.line.feed_at(t.ticks_from_now(20), good_ack);
  EXPECT_EQ(receive_frame(54, 0), -1);
  EXPECT_LE(t.m.clock.now_ns() - first_can, 4 * tick_ns);
}

TEST(ReceiveFrame, CansTooSlowAreNoBurst) {
  link_test_line t;
  t.line.feed(cans(1));
  t.line.feed_at(t.ticks_from_now(5), cans(3));
  EXPECT_EQ(receive_frame(54, 0), -1);
}

TEST(ReceiveFrame, ThreeCansThenAFrameUnderTheRunsDeadline) {
  link_test_line t;
  t.line.feed(cans(3) + good_ack);
  EXPECT_EQ(receive_frame(54, 0), b_ack);

  // The same frame, finishing more than 4 ticks after the first CAN.
  flush_rx();
  t.line.feed(cans(3) + bytes(good_ack.begin(), good_ack.begin() + 3));
  t.line.feed_at(t.ticks_from_now(6), bytes(good_ack.begin() + 3, good_ack.end()));
  EXPECT_EQ(receive_frame(54, 0), -1);
}

struct mode2_case {
  const char* name;
  uint8_t first;
  bytes rest;
  int16_t result;
};

TEST(ReceiveFrame, ModeTwoContinuesFromTheCallersFirstByte) {
  const mode2_case cases[] = {
      {"CAN and three CANs", 24, cans(3), ctrl_x},
      {"CAN, CAN, other", 24, {24, 'A'}, -1},
      {"header and three CANs", 0x16, cans(3), ctrl_x},
      {"header, CAN, other", 0x16, {24, 24, 'A'}, -1},
      {"unknown type", 0x16, {7}, -1},
      {"good b_ack", 0x16, bytes(good_ack.begin() + 1, good_ack.end()), b_ack},
  };
  link_test_line t;
  for (const mode2_case& c : cases) {
    t.line.feed(c.rest);
    last_byte = c.first;
    EXPECT_EQ(receive_frame(0, 2), c.result) << c.name;
    flush_rx();
  }
}

TEST(ReceiveFrame, ModeTwoUnknownTypeFailsAtOnce) {
  link_test_line t;
  t.line.feed(bytes{7} + good_ack);
  last_byte = 0x16;
  EXPECT_EQ(receive_frame(0, 2), -1);
  // Nothing behind the type byte was taken.
  EXPECT_EQ(receive_frame(54, 0), b_ack);
}

TEST(ReceiveFrame, ModeTwoAllowsTwoTicksPerByte) {
  link_test_line t;
  last_byte = 0x16;
  for (size_t i = 1; i < good_ack.size(); ++i) t.line.feed_at(t.ticks_from_now(int64_t(i)), {good_ack[i]});
  EXPECT_EQ(receive_frame(0, 2), b_ack);

  // A gap of three ticks between two bytes is too long, whatever ticks says.
  flush_rx();
  last_byte = 0x16;
  t.line.feed(bytes(good_ack.begin() + 1, good_ack.begin() + 4));
  t.line.feed_at(t.ticks_from_now(3), bytes(good_ack.begin() + 4, good_ack.end()));
  EXPECT_EQ(receive_frame(270, 2), -1);
}
