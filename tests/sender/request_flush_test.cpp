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
