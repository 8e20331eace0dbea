// Resends: b_nak during a block halves the block down to "Too much errors";
// b_nak in the end phase resends without failing; a nak_offset at the end
// of the file closes an empty block.
#include <gtest/gtest.h>

#include "screen/status_form.h"
#include "tests/sender/sender_rig.h"

TEST(SendResend, EachNakBeforeABlockIsDoneHalvesTheNext) {
  const struct {
    uint16_t bps;
    int naks;
    uint32_t completed; // size of the first block that gets through; 0 = failure
  } cases[] = {
      {2400, 1, 256}, {2400, 2, 128}, {2400, 3, 64}, {2400, 4, 32}, {2400, 5, 0},
      {300, 1, 64},   {300, 2, 32},   {300, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bps << " bps, " << c.naks << " naks");
    sender_rig t(c.bps);
    const bytes content = letters(3000);
    int naks = 0;
    // A b_nak at the first data byte of every block until enough were sent.
    t.on_data = [&](uint32_t index) {
      if (index == 0 && naks < c.naks) {
        ++naks;
        t.answer(b_nak, t.offset_held);
      }
    };
    const int16_t result = t.run(t.make_file("NAK.DAT", content));
    if (c.completed == 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(t.message(), "Too much errors");
      EXPECT_EQ(t.count(b_return), c.naks - 1);
      EXPECT_EQ(t.count(b_data), 0);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(t.count(b_return), c.naks);
      ASSERT_FALSE(t.blocks.empty());
      EXPECT_EQ(t.blocks[0].size, c.completed);
      EXPECT_EQ(t.file_held, content);
    }
    // Every b_return served counts as an error.
    EXPECT_EQ(t.field(field_errors), std::to_string(t.count(b_return)));
    for (const wire_frame& f : t.frames) {
      if (f.type == b_return) {
        EXPECT_EQ(f.offset(), 0u);
      }
    }
  }
}

TEST(SendResend, NakInTheEndPhaseHalvesOnlyAbove32AndNeverFails) {
  const struct {
    size_t size;
    std::vector<uint32_t> blocks;
  } cases[] = {
      {33, {33, 16, 17}}, // 33 gives 16
      {32, {32, 32}},     // 32 and less stay as they are
      {20, {20, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    sender_rig t(2400);
    const bytes content = letters(c.size);
    bool nak_sent = false;
    t.on_frame = [&](const wire_frame& f) {
      if (f.type != b_end || nak_sent) return false;
      nak_sent = true;
      t.answer(b_nak, 0);
      return true;
    };
    EXPECT_EQ(t.run(t.make_file("END.DAT", content)), 0);
    EXPECT_EQ(t.block_sizes(), c.blocks);
    EXPECT_EQ(t.count(b_return), 1);
    EXPECT_EQ(t.count(b_end), 2);
    EXPECT_EQ(t.file_held, content);
  }
}

TEST(SendResend, NakOffsetAtTheEndClosesAnEmptyBlock) {
  sender_rig t(2400);
  bool nak_sent = false;
  t.on_data = [&](uint32_t) {
    if (!nak_sent) t.answer(b_nak, 1000);
    nak_sent = true;
  };
  EXPECT_EQ(t.run(t.make_file("ALL.DAT", letters(1000))), 0);
  ASSERT_EQ(t.count(b_return), 1);
  ASSERT_EQ(t.blocks.size(), 1u);
  EXPECT_EQ(t.blocks[0].size, 0u);
  EXPECT_EQ(t.blocks[0].data_offset, 1000u);
  EXPECT_EQ(t.blocks[0].data_crc, 0);
  EXPECT_EQ(t.frames.back().type, b_end);
  EXPECT_EQ(t.frames.back().end_crc(), 0);
}
