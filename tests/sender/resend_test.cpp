// Resends: b_nak during a block halves the block down to "Too much errors";
// b_nak in the end phase resends without failing; a nak_offset at the end
// of the file closes an empty block.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "screen/status_form.h"
#include "tests/sender/sender_rig.h"

namespace {

// A receiver that asks for the block it is in again while want() says so,
// at the block's 20th data byte: after the b_return of the last resend has
// left the wire and a b_nak could have come back (the listen after it lasts
// 16 bytes at 2400 bps and below), so the sender takes it as a new request,
// not as a repeat of the last.
void nak_in_every_block(sender_rig& t, std::function<bool()> want) {
  t.on_data = [&t, want](uint32_t index) {
    if (index == 20 && want()) t.answer(b_nak, t.offset_held);
  };
}

} // namespace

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
    nak_in_every_block(t, [&] { return naks < c.naks ? ++naks, true : false; });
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

// A block that got through counts as no less than the first block size
// when a b_nak halves it: a file's short last block never makes the resend
// fail.
TEST(SendResend, NakInTheEndPhaseNeverFails) {
  const struct {
    size_t size;
    std::vector<uint32_t> blocks;
  } cases[] = {
      {33, {33, 33}},
      {32, {32, 32}},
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

// After a final block of 32 bytes or less, a resend from further back that
// meets another b_nak halves from the first block size and goes on.
TEST(SendResend, AShortLastBlockDoesNotFailTheResendAfterIt) {
  sender_rig t(2400);
  const bytes content = letters(512 + 768 + 20);
  bool end_nak = false;
  int block_naks = 0;
  t.on_frame = [&](const wire_frame& f) {
    if (f.type != b_end || end_nak) return false;
    end_nak = true;
    t.answer(b_nak, 512);
    nak_in_every_block(t, [&] { return block_naks < 1 ? ++block_naks, true : false; });
    return true;
  };
  EXPECT_EQ(t.run(t.make_file("SHORT.DAT", content)), 0) << t.message();
  EXPECT_EQ(t.count(b_return), 2);
  EXPECT_EQ(t.block_sizes(), (std::vector<uint32_t>{512, 768, 20, 128, 384, 276}));
  EXPECT_EQ(t.file_held, content);
}

// A receiver that meets frames still in flight after its b_nak answers each
// with another b_nak for the same offset, dropping its input each time: the
// b_return waits until the stream has left the wire and then listens, behind
// filler, for as long as a b_nak takes to come back; every repeat heard
// means one more listen, and nothing of the file is sent meanwhile.  A
// repeat that comes before the b_return can have been heard is not answered
// again.
TEST(SendResend, RepeatsOfABNakAreAnsweredOnceWhenTheyStop) {
  const struct {
    const char* name;
    std::vector<int64_t> repeats_at; // ticks after the b_nak
    int32_t offset_moved;            // of the repeats
    bool repeat_after_return;
    bool damaged = false; // the repeats' checks are bad
  } cases[] = {
      {"repeats right behind it", {0, 0, 0}, 0, false},
      {"repeats while the tail is on the wire", {0, 1, 1}, 0, false},
      {"the last repeat's offset counts", {2}, -100, false},
      {"a repeat that crossed the b_return", {}, 0, true},
      // Only a frame whose check is good says where to resend from.
      {"a damaged repeat does not move it", {2}, -100, false, true},
      {"nor one from beyond the end", {2}, 100000, false, true},
  };
  const int64_t character_ns = 1'000'000'000LL / 960;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig t(9600);
    const bytes content = all_values(6000); // a b_header every 256 bytes: frames in flight
    uint32_t nak_offset = 0;
    size_t sent_at_nak = 0;
    int64_t last_repeat_ns = 0;
    bool first = true, answered = false;
    t.on_data = [&](uint32_t) {
      if (first && t.data_bytes == 1200) {
        first = false;
        nak_offset = t.offset_held;
        sent_at_nak = t.line().sent().size();
        t.answer(b_nak, nak_offset);
        for (int64_t at : c.repeats_at) {
          bytes repeat = t.frame(b_nak, nak_offset + uint32_t(c.offset_moved));
          if (c.damaged) repeat.back() ^= 0x40;
          t.answer_at(at, repeat);
          last_repeat_ns = std::max(last_repeat_ns, t.now_ns() + at * tick_ns);
        }
      }
    };
    t.on_frame = [&](const wire_frame& f) {
      if (f.type == b_return && !answered) {
        answered = true;
        EXPECT_EQ(f.offset(), nak_offset + uint32_t(c.damaged ? 0 : c.offset_moved));
        // One byte was on its way when the b_nak came; after it nothing but
        // filler, which also closes a frame the clear may have cut.
        const bytes sent = t.line().sent();
        const size_t return_at = f.sent_end - f.raw.size();
        EXPECT_GE(return_at, sent_at_nak + 1 + 8);
        if (return_at >= sent_at_nak + 1)
          EXPECT_EQ(bytes(sent.begin() + long(sent_at_nak + 1), sent.begin() + long(return_at)),
                    bytes(return_at - sent_at_nak - 1, 0));
        EXPECT_GE(t.now_ns() - last_repeat_ns, 16 * character_ns) << "the listen after the last repeat";
        if (c.repeat_after_return) t.answer(b_nak, f.offset());
      }
      return false;
    };
    EXPECT_EQ(t.run(t.make_file("ECHO.DAT", content)), 0) << t.message();
    EXPECT_EQ(t.count(b_return), 1);
    EXPECT_EQ(t.file_held, content);
  }
}

// A receiver that asks again and again for what it has been sent gets it
// served for a while, not for ever: 50 b_nak that bring it no further than
// its highest resend offset, or in the end phase 6 in a row no further
// than the one before, end the transfer.  Resends that make progress go on.
TEST(SendResend, EndlessResendsFail) {
  const struct {
    const char* name;
    size_t size;
    std::function<void(sender_rig&)> script;
    int16_t result;
    int returns;
  } cases[] = {
      {"b_nak 0 every 2000 bytes", 6000,
       [](sender_rig& t) {
         t.on_data = [&t](uint32_t) {
           if (t.data_bytes % 2000 == 0) t.answer(b_nak, 0);
         };
       },
       -1, 49},
      {"every b_end answered with b_nak 0", 3000,
       [](sender_rig& t) {
         t.on_frame = [&t](const wire_frame& f) {
           if (f.type != b_end) return false;
           t.answer(b_nak, 0);
           return true;
         };
       },
       -1, 6},
      {"every b_end answered with a b_nak further on", 3000,
       [](sender_rig& t) {
         t.on_frame = [&t](const wire_frame& f) {
           if (f.type != b_end || t.count(b_return) >= 10) return false;
           t.answer(b_nak, uint32_t(t.count(b_return)) * 10);
           return true;
         };
       },
       0, 10},
      {"a b_nak at every other block, each further on", 80'000,
       [](sender_rig& t) {
         t.on_frame = [&t](const wire_frame& f) {
           if (f.type == b_data && t.blocks.size() % 2 == 0) t.answer(b_nak, t.blocks[t.blocks.size() - 2].data_offset);
           return false;
         };
       },
       0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sender_rig t(9600);
    const bytes content = letters(c.size);
    c.script(t);
    EXPECT_EQ(t.run(t.make_file("AGAIN.DAT", content)), c.result) << t.message();
    if (c.result < 0) {
      EXPECT_EQ(t.message(), "Too much errors");
    } else {
      EXPECT_EQ(t.file_held, content);
    }
    if (c.returns >= 0) {
      EXPECT_EQ(t.count(b_return), c.returns);
    } else {
      EXPECT_GT(t.count(b_return), 50);
    }
  }
}

// A receiver that pauses while the repeats of its b_nak go by cannot hear a
// b_return before its b_xon: the b_return waits for it.
TEST(SendResend, ABXoffAmongTheRepeatsIsAPauseFirst) {
  sender_rig t(9600);
  const bytes content = all_values(6000);
  int64_t xon_ns = -1;
  bool first = true;
  t.on_data = [&](uint32_t) {
    if (!first || t.data_bytes != 1200) return;
    first = false;
    t.answer(b_nak, t.offset_held);
    t.answer(b_xoff, t.offset_held);
    t.answer_at(40, t.frame(b_xon, 0));
    xon_ns = t.now_ns() + 40 * tick_ns;
  };
  int64_t return_ns = -1;
  t.on_frame = [&](const wire_frame& f) {
    if (f.type == b_return && return_ns < 0) return_ns = t.now_ns();
    return false;
  };
  EXPECT_EQ(t.run(t.make_file("XOFF.DAT", content)), 0) << t.message();
  EXPECT_EQ(t.count(b_return), 1);
  EXPECT_GE(return_ns, xon_ns);
  EXPECT_EQ(t.file_held, content);
}

// A b_nak for every block just closed: each halves the next, down to the
// floor, where the next fails.  Only a block cut short by the end of the
// file counts as no less than the first block size.
TEST(SendResend, EveryBlockAskedAgainHalvesDownToTheFloor) {
  sender_rig t(2400);
  uint32_t accepted = 0;
  t.on_frame = [&](const wire_frame& f) {
    if (f.type == b_data) t.answer(b_nak, accepted);
    return false;
  };
  EXPECT_EQ(t.run(t.make_file("HALF.DAT", letters(20000))), -1);
  EXPECT_EQ(t.message(), "Too much errors");
  EXPECT_EQ(t.block_sizes(), (std::vector<uint32_t>{512, 256, 128, 64, 32}));
}

// A resumed partial whose compared tail differed is asked for from 0: the
// requests below the old resume point are progress too, not a receiver
// stuck on one part.
TEST(SendResend, ARewindStartsTheStuckCountAfresh) {
  sender_rig t(9600);
  const bytes content = letters(60000);
  t.init_ack = 50000;
  bool rewound = false, bad = false;
  uint32_t accepted = 0;
  t.on_data = [&](uint32_t) {
    if (!rewound) t.answer(b_nak, 0);
    rewound = true;
  };
  t.on_frame = [&](const wire_frame& f) {
    if (f.type != b_data) return false;
    // One bad block in two up to offset 30000, with steady progress.
    bad = !bad && f.offset() < 30000;
    if (bad)
      t.answer(b_nak, accepted);
    else
      accepted = f.offset();
    return false;
  };
  EXPECT_EQ(t.run(t.make_file("REWIND.DAT", content)), 0) << t.message();
  EXPECT_GT(t.count(b_return), 60);
  EXPECT_EQ(t.file_held, content);
}

// The b_return waits only for what the line still carries: the stream's
// tail (the transmitter's lead, 160 bytes at 9600 bps) and the listen behind
// it, well under a tick for a receiver that asks once.
TEST(SendResend, TheBReturnWaitsOnlyForTheTail) {
  sender_rig t(9600);
  const bytes content = all_values(6000);
  int64_t asked_ns = -1;
  std::vector<int64_t> waited_ns;
  t.on_data = [&](uint32_t index) {
    if (index != 30 || waited_ns.size() == 4 || asked_ns >= 0) return;
    t.answer(b_nak, t.offset_held);
    asked_ns = t.now_ns();
  };
  t.on_frame = [&](const wire_frame& f) {
    if (f.type == b_return) {
      waited_ns.push_back(t.now_ns() - asked_ns);
      asked_ns = -1;
    }
    return false;
  };
  EXPECT_EQ(t.run(t.make_file("ONCE.DAT", content)), 0) << t.message();
  ASSERT_EQ(waited_ns.size(), 4u);
  const int64_t character_ns = 1'000'000'000LL / 960;
  for (int64_t waited : waited_ns) EXPECT_LE(waited, (160 + 2 * 26) * character_ns);
  EXPECT_EQ(t.file_held, content);
}

// On a noisy line a block is lost whole when one byte of it is hit: after
// resends the blocks grow no further than about twice sqrt(10 x the data
// between resends), never below twice the first block size, and back to
// the ceiling once the line has long been clean.
TEST(SendResend, BlocksStaySmallWhileResendsComeOften) {
  sender_rig t(9600);
  const bytes content = letters(60000);
  std::vector<uint32_t> asked_at = {3000, 5000, 7000};
  t.on_data = [&](uint32_t) {
    if (!asked_at.empty() && t.data_bytes >= asked_at.front()) {
      asked_at.erase(asked_at.begin());
      t.answer(b_nak, t.offset_held);
    }
  };
  EXPECT_EQ(t.run(t.make_file("NOISY.DAT", content)), 0) << t.message();
  EXPECT_EQ(t.count(b_return), 3);
  uint32_t largest_soon = 0, largest_late = 0, through = 0;
  for (const block_seen& b : t.blocks) {
    through = b.data_offset;
    if (through > 7000 && through < 27000) largest_soon = std::max(largest_soon, b.size);
    if (through > 27000) largest_late = std::max(largest_late, b.size);
  }
  EXPECT_LE(largest_soon, 1024u); // sqrt(10 x 2000) x 2 is less: twice the first size
  EXPECT_GT(largest_late, 1024u);
  EXPECT_EQ(t.file_held, content);
}
