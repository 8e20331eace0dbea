// The block pump: sizes by line speed, the end of the file, escaping of the
// header byte and the running CRC across blocks.
#include <gtest/gtest.h>

#include "tests/sender/sender_rig.h"

namespace {

uint16_t crc_over(const bytes& data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = frame_crc(crc, data[i]);
  return crc;
}

} // namespace

TEST(SendBlocks, ThousandBytesAt2400GoAs512And488WithOneRunningCrc) {
  sender_rig t(2400);
  const bytes content = letters(1000);
  ASSERT_EQ(t.run(t.make_file("DATA.TXT", content)), 0);

  EXPECT_EQ(t.block_sizes(), (std::vector<uint32_t>{512, 488}));
  ASSERT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(t.blocks[0].field_block, "512");
  EXPECT_EQ(t.blocks[1].field_block, "488");
  // The CRC is not restarted at the block boundary, and b_end repeats it.
  EXPECT_EQ(t.blocks[0].data_crc, crc_over(content, 512));
  EXPECT_EQ(t.blocks[1].data_crc, crc_over(content, 1000));
  ASSERT_EQ(t.frames.back().type, b_end);
  EXPECT_EQ(t.frames.back().end_crc(), t.blocks[1].data_crc);
  EXPECT_EQ(t.file_held, content);
  EXPECT_TRUE(t.blocks_consistent());
}

TEST(SendBlocks, BlocksGrowByLineSpeedUpToTheirCeiling) {
  const struct {
    uint32_t bps;
    uint32_t first, step, ceiling;
  } speeds[] = {
      {300, 128, 32, 512},    {1200, 256, 128, 2048}, {2400, 512, 256, 4096},
      {4800, 512, 256, 4096}, {9600, 512, 256, 4096}, {0, 256, 256, 4096},
      // Today's speeds take the table's default row.
      {19200, 256, 256, 4096}, {115200, 256, 256, 4096},
  };
  for (const auto& s : speeds) {
    SCOPED_TRACE(s.bps);
    // Every step up to the ceiling, one block at the ceiling, a short tail.
    std::vector<uint32_t> expected;
    for (uint32_t size = s.first; size <= s.ceiling; size += s.step) expected.push_back(size);
    expected.push_back(s.ceiling);
    expected.push_back(100);
    uint32_t total = 0;
    for (uint32_t size : expected) total += size;

    sender_rig t(s.bps);
    const bytes content = letters(total);
    ASSERT_EQ(t.run(t.make_file("GROW.DAT", content)), 0);
    EXPECT_EQ(t.block_sizes(), expected);
    EXPECT_EQ(t.file_held, content);
  }
}

TEST(SendBlocks, NothingToSendGoesStraightToEndWithCrcZero) {
  const struct {
    size_t size;
    uint32_t init_ack;
    int16_t result;
  } cases[] = {
      {0, 0, 0},     // an empty file
      {100, 100, 0}, // the receiver holds it all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_ack);
    sender_rig t(2400);
    t.init_ack = c.init_ack;
    EXPECT_EQ(t.run(t.make_file("E.DAT", letters(c.size))), c.result);
    EXPECT_EQ(t.data_bytes, 0u);
    EXPECT_EQ(t.count(b_data), 0);
    ASSERT_EQ(t.count(b_end), 1);
    EXPECT_EQ(t.frames.back().end_crc(), 0);
  }
}

// A receiver that claims to hold more than the file would end the transfer
// at once with nothing sent: that is no success.
TEST(SendBlocks, AnAckBeyondTheEndFailsAtOnce) {
  sender_rig t(2400);
  t.init_ack = 150;
  EXPECT_EQ(t.run(t.make_file("E.DAT", letters(100))), -1);
  EXPECT_EQ(t.message(), "Error: receiver asked to start at 150 of 100 bytes");
  EXPECT_EQ(t.data_bytes, 0u);
  EXPECT_EQ(t.count(b_end), 0);
}

TEST(SendBlocks, HeaderByteTravelsAsBHeaderCountingAsOneDataByte) {
  sender_rig t(9600);
  const bytes content = all_values(600);
  ASSERT_EQ(t.run(t.make_file("ALL.BIN", content)), 0);

  const uint8_t header = t.frames.front().raw[20]; // new_header of b_init
  const long escapes = std::count(content.begin(), content.end(), header);
  ASSERT_GT(escapes, 0);
  EXPECT_EQ(t.count(b_header), escapes);
  for (const wire_frame& f : t.frames)
    if (f.type == b_header) {
      EXPECT_TRUE(f.good);
      EXPECT_EQ(f.raw[2], uint8_t(256 - header));
    }
  ASSERT_EQ(t.blocks.size(), 2u);
  EXPECT_EQ(t.blocks.back().data_offset, 600u);
  EXPECT_EQ(t.file_held, content);
  EXPECT_TRUE(t.blocks_consistent());
}
