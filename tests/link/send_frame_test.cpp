// The frames as they go out: CRC, byte layout, the Ctrl-X burst, what is
// shown for each frame sent, and where the receive ring is flushed.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "tests/link/link_test_line.h"

TEST(FrameCrc, CheckValues) {
  uint16_t crc = 0;
  for (char c : std::string("123456789")) crc = frame_crc(crc, uint8_t(c));
  EXPECT_EQ(crc, 0x31C3);
  // Over no bytes the register stays at its start.
  EXPECT_EQ(reference_crc({}), 0);
}

TEST(FrameCrc, TableAgreesWithBitwiseDefinitionForEveryByte) {
  for (uint16_t start : {uint16_t(0), uint16_t(0x1234), uint16_t(0xFFFF)})
    for (int byte = 0; byte < 256; ++byte) {
      // The reference folds the start register in as two leading bytes.
      bytes data{uint8_t(start >> 8), uint8_t(start), uint8_t(byte)};
      uint16_t crc = frame_crc(frame_crc(frame_crc(0, data[0]), data[1]), data[2]);
      ASSERT_EQ(crc, reference_crc(data)) << "start " << start << " byte " << byte;
    }
}

struct sent_case {
  const char* name;
  int16_t type;
  std::function<void()> set_fields;
  bytes expected;
};

TEST(SendFrame, BytesOnTheLineUnderHeaderByte22) {
  const sent_case cases[] = {
      {"b_ack", b_ack, [] { set_ack_offset(0); }, {0x16, 0x06, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xE0}},
      {"b_header", b_header, [] {}, {0x16, 0x04, 0xEA, 0x61, 0x63}},
      {"b_xon", b_xon, [] {}, {0x16, 0x11, 0xEA, 0x9D, 0xE5}},
      {"b_data", b_data,
       [] {
         set_data_offset(512);
         set_data_crc(0x1234);
       },
       {0x16, 0x05, 0x00, 0x02, 0x00, 0x00, 0x34, 0x12, 0x7B, 0x79}},
      {"b_end", b_end, [] { set_end_crc(0); }, {0x16, 0x03, 0x00, 0x00, 0x65, 0x6E}},
      {"b_xoff", b_xoff, [] { set_xoff_offset(0x04030201); },
       with_check({0x16, 0x13, 0x01, 0x02, 0x03, 0x04})},
      {"b_nak", b_nak, [] { set_nak_offset(70000); }, with_check({0x16, 0x15, 0x70, 0x11, 0x01, 0x00})},
      {"b_return", b_return, [] { set_return_offset(1); },
       with_check({0x16, 0x01, 0x01, 0x00, 0x00, 0x00})},
  };
  link_test_line t;
  for (const sent_case& c : cases) {
    c.set_fields();
    send_frame(c.type);
    EXPECT_EQ(t.line.take_sent(), c.expected) << c.name;
  }
}

TEST(SendFrame, InitCarriesNameTimeHeaderAndSize) {
  link_test_line t;
  std::snprintf(file_name(), file_name_size, "%s", "REPORT.TXT");
  set_file_time(0x11223344);
  set_new_header(0x9C);
  set_file_size(100000);
  send_frame(b_init);
  bytes expected = with_check({0x16, 0x02, 'R', 'E', 'P', 'O', 'R', 'T', '.', 'T', 'X', 'T', 0, 0, 0, 0,
                               0x44, 0x33, 0x22, 0x11, 0x9C, 0x00, 0xA0, 0x86, 0x01, 0x00});
  EXPECT_EQ(t.line.take_sent(), expected);
  EXPECT_EQ(trimmed(t.m.field_text(field_trace)), "Tx: b_init");
  EXPECT_EQ(trimmed(t.m.field_text(field_file)), "REPORT.TXT");
  EXPECT_EQ(trimmed(t.m.field_text(field_total)), "100000");
  EXPECT_EQ(trimmed(t.m.field_text(field_head)), "9C");
}

TEST(BuildFrames, ShowsTheHeaderByteInHexAndStampsEveryBuffer) {
  link_test_line t;
  EXPECT_EQ(trimmed(t.m.field_text(field_head)), "16");
  header_byte = 10;
  build_frames();
  EXPECT_EQ(trimmed(t.m.field_text(field_head)), "A");
  for (int16_t type : {b_return, b_init, b_end, b_header, b_data, b_ack, b_xon, b_xoff, b_nak}) {
    EXPECT_EQ(frame_buffer(type)[0], 10) << type;
    EXPECT_EQ(frame_buffer(type)[1], type) << type;
  }
  EXPECT_EQ(frame_buffers.b_header[2], 246);
  EXPECT_EQ(frame_buffers.b_xon[2], 246);
}

TEST(SendFrame, CtrlXIsSixCansAndShowsNothing) {
  link_test_line t;
  send_frame(ctrl_x);
  EXPECT_EQ(t.line.take_sent(), bytes(6, 24));
  EXPECT_EQ(trimmed(t.m.field_text(field_trace)), "");
}

TEST(SendFrame, UnknownTypesSendAndShowNothing) {
  link_test_line t;
  for (int16_t type : {int16_t(0), int16_t(7), int16_t(18), int16_t(-1), int16_t(256)}) send_frame(type);
  EXPECT_TRUE(t.line.take_sent().empty());
  EXPECT_EQ(trimmed(t.m.field_text(field_trace)), "");
}

struct trace_case {
  int16_t type;
  std::function<void()> set_fields;
  const char* trace;
};

TEST(SendFrame, TraceLineOfEachFrame) {
  const trace_case cases[] = {
      {b_return, [] { set_return_offset(4096); }, "Tx: b_return"},
      {b_end, [] { set_end_crc(0xBEEF); }, "Tx: b_end, Crc = BEEFh"},
      {b_end, [] { set_end_crc(0x00A); }, "Tx: b_end, Crc = Ah"},
      {b_header, [] {}, "Tx: b_header"},
      {b_data, [] { set_data_offset(2048); }, "Tx: b_data"},
      {b_ack, [] { set_ack_offset(4294967295u); }, "Tx: b_ack, Byt = 4294967295"},
      {b_xon, [] {}, "Tx: b_xon"},
      {b_xoff, [] {}, "Tx: b_xoff"},
      {b_nak, [] { set_nak_offset(1234); }, "Tx: b_nak, Byt = 1234"},
  };
  link_test_line t;
  for (const trace_case& c : cases) {
    c.set_fields();
    send_frame(c.type);
    EXPECT_EQ(trimmed(t.m.field_text(field_trace)), c.trace);
  }
}

TEST(SendFrame, NakCountsAnErrorAndShowsTheCount) {
  link_test_line t;
  send_frame(b_nak);
  EXPECT_EQ(error_count, 1);
  EXPECT_EQ(trimmed(t.m.field_text(field_errors)), "1");
  send_frame(b_ack);
  send_frame(b_xoff);
  EXPECT_EQ(error_count, 1);
}

// Whether the receive ring held unread bytes as each byte of a frame went
// out.  The ring is filled before the frame, so the first byte at which it
// reads empty is the first byte after the flush.
static std::shared_ptr<std::vector<bool>> watch_ring(link_test_line& t) {
  auto pending = std::make_shared<std::vector<bool>>();
  t.line.on_sent = [&t, pending](uint8_t) { pending->push_back(!t.ring_empty()); };
  return pending;
}

TEST(SendFrame, NakFlushesTheRingBetweenItsSixthByteAndItsCheck) {
  link_test_line t;
  t.line.feed(bytes_of("stale"));
  ASSERT_TRUE(t.wait_pending(5));
  auto pending = watch_ring(t);
  send_frame(b_nak);
  EXPECT_EQ(*pending, (std::vector<bool>{true, true, true, true, true, true, false, false}));
  EXPECT_EQ(rx_count.load(), 0);

  // What arrives from the first check byte on is the answer, and stays.
  auto sent = std::make_shared<int>(0);
  t.line.on_sent = [&t, sent](uint8_t) {
    if (++*sent == 7) t.line.feed(bytes_of("answer"));
  };
  send_frame(b_nak);
  ASSERT_EQ(read_byte(18), 0);
  EXPECT_EQ(last_byte, 'a');
}

// A b_xoff goes out while the ring holds data still to be read; b_header
// and b_data go out inside the data stream, where what came meanwhile is
// the receiver's request.
TEST(SendFrame, XoffAndTheDataStreamFramesLeaveTheRingAlone) {
  for (int16_t type : {b_xoff, b_header, b_data}) {
    SCOPED_TRACE(type);
    link_test_line t;
    t.line.feed(bytes_of("pending"));
    ASSERT_TRUE(t.wait_pending(7));
    auto pending = watch_ring(t);
    send_frame(type);
    EXPECT_EQ(*pending, std::vector<bool>(size_t(frame_length(type) + 2), true));
    EXPECT_EQ(rx_count.load(), 7);
    ASSERT_EQ(read_byte(18), 0);
    EXPECT_EQ(last_byte, 'p');
  }
}

TEST(SendFrame, PendingXoffRequestsGoOutWholeBeforeTheFrame) {
  link_test_line t;
  set_xoff_offset(300);
  const bytes xoff = with_check({0x16, 0x13, 0x2C, 0x01, 0x00, 0x00});
  const bytes ack = {0x16, 0x06, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xE0};

  xoff_requests = 2; // answered together by one b_xoff
  send_frame(b_ack);
  EXPECT_EQ(t.line.take_sent(), xoff + ack);

  xoff_requests = 1;
  send_frame(ctrl_x);
  EXPECT_EQ(t.line.take_sent(), xoff + bytes(6, 24));

  // A b_xoff of the main line's own leaves the requests to the next safe point.
  xoff_requests = 1;
  send_frame(b_xoff);
  EXPECT_EQ(t.line.take_sent(), xoff);
  EXPECT_EQ(xoff_requests.load(), 1);
}
