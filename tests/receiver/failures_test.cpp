// How a receive fails: the start handshake, time-outs, ESC, the disk.  Every
// failure of the data phase keeps exactly the accepted blocks under the
// partial's name.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "screen/status_form.h"
#include "tests/receiver/receiver_rig.h"
#include "transfer/receive_state.h"

namespace {

using strings = std::vector<std::string>;
constexpr uint8_t h = 0x9C;

// --- the start handshake ------------------------------------------------------

TEST(Handshake, ASilentLineGetsTenStartBytes) {
  receiver_rig rig;
  rig.on_start = [](int) {};
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.starts, 10);
  EXPECT_EQ(rig.message(), "Error on initialize block");
  EXPECT_EQ(rig.field(field_errors), "10");
  EXPECT_TRUE(rig.names().empty());
}

TEST(Handshake, ABadInitIsAskedForAgainWithoutANewStart) {
  receiver_rig rig;
  rig.on_start = [&](int) {
    bytes init = rig.init_bytes();
    init[5] ^= 1;
    rig.feed(init);
  };
  rig.on_frame = [&](const sent_frame& f) {
    if (f.type == b_nak && !rig.in_data_phase) rig.feed(rig.init_bytes());
    return false;
  };
  EXPECT_EQ(rig.run(), 3);
  EXPECT_EQ(rig.starts, 1);
  EXPECT_EQ(rig.frames[0].raw, frame_of(22, b_nak, {0, 0, 0, 0}));
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

TEST(Handshake, TheSendersBurstEndsIt) {
  receiver_rig rig;
  rig.on_start = [&](int) { rig.feed(bytes(6, 24)); };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), "Ctrl-X abort");
  EXPECT_EQ(rig.cans, 0);
}

TEST(Handshake, EscapeSendsTheBurstTwiceAndOtherKeysAreIgnored) {
  receiver_rig rig;
  rig.on_start = [&](int count) {
    if (count == 1) rig.press('x');
    if (count == 2) rig.press(27);
  };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.starts, 2);
  EXPECT_EQ(rig.cans, 12);
  EXPECT_EQ(rig.message(), "5 quick CTRL-X to abort tx");
}

// --- the data phase -------------------------------------------------------------

// After one good block of 1000 bytes, the sender sends this and goes silent.
struct stop_case {
  const char* label;
  bytes tail;
  const char* message;
};
void PrintTo(const stop_case& c, std::ostream* os) { *os << c.label; }

class Stop : public testing::TestWithParam<stop_case> {};

TEST_P(Stop, KeepsTheAcceptedBlocks) {
  receiver_rig rig;
  rig.stream_after_ack = [&](uint32_t) {
    uint16_t crc = 0;
    return block_of(h, part(rig.content, 0, 1000), 1000, crc) + GetParam().tail;
  };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), GetParam().message);
  EXPECT_TRUE(rig.recovery_shown());
  EXPECT_EQ(rig.names(), strings{"REPORT.BAD"});
  EXPECT_EQ(rig.file("REPORT.BAD"), part(rig.content, 0, 1000));
  EXPECT_EQ(rig.cans, 0); // a time-out sends nothing
}

INSTANTIATE_TEST_SUITE_P(
    Data, Stop,
    testing::Values(stop_case{"BetweenBytes", bytes{'A', 'B', 'C'}, "Time out or carrier"},
                    // A sender that gives up: in the data stream CAN is data.
                    stop_case{"SendersBurst", bytes(6, 24), "Time out or carrier"},
                    stop_case{"AfterHeader", bytes{h}, "Time out after header"},
                    stop_case{"InsideFrame", bytes{h, b_data, 0xD0, 0x07}, "Time out inside block"},
                    stop_case{"BeforeLastCheckByte", part(data_frame(h, 2000, 0), 0, 9), "Time out inside block"}),
    [](const testing::TestParamInfo<stop_case>& row) { return std::string(row.param.label); });

TEST(DataFailure, EscapeSendsTheBurstTwiceAndKeepsThePartial) {
  // A partial from before is kept; one made by this run that got nothing
  // is not left behind.
  for (const bool earlier : {true, false}) {
    receiver_rig rig;
    const bytes first = part(rig.content, 0, 1024);
    if (earlier) rig.make_file("REPORT.BAD", first);
    rig.on_frame = [&](const sent_frame& f) {
      if (f.type == b_ack) rig.press(27);
      return false;
    };
    EXPECT_EQ(rig.run(), -1);
    EXPECT_EQ(rig.message(), "5 quick CTRL-X to abort tx");
    EXPECT_EQ(rig.cans, 12);
    EXPECT_EQ(rig.recovery_shown(), earlier);
    EXPECT_EQ(rig.names(), earlier ? strings{"REPORT.BAD"} : strings{});
    if (earlier) {
      EXPECT_EQ(rig.file("REPORT.BAD"), first);
    }
  }
}

// Whatever comes, a file that does not grow for 6 x 270 ticks ends the
// receive; one that grows slowly never does.
TEST(DataFailure, AFileThatDoesNotGrowEndsTheReceive) {
  const struct {
    const char* label;
    bytes every_90_ticks;
  } rows[] = {
      {"an empty b_data", data_frame(h, 0, 0)},
      {"the same b_init again", init_frame(h, "REPORT.TXT", 3000, h)},
      {"a data byte no b_data closes", bytes{'A'}},
  };
  for (const auto& r : rows) {
    receiver_rig rig;
    int64_t placed = 0;
    rig.stream_after_ack = [&](uint32_t) {
      placed = rig.now_ns();
      for (int k = 1; k <= 40; ++k) rig.feed_after(90 * k, r.every_90_ticks);
      return bytes{};
    };
    EXPECT_EQ(rig.run(), -1) << r.label;
    EXPECT_EQ(rig.message(), "Error: the file did not grow for 89 s") << r.label;
    const int64_t held = rig.now_ns() - placed;
    EXPECT_GE(held, 1620 * tick_ns) << r.label;
    EXPECT_LE(held, (1620 + 91) * tick_ns) << r.label;
    EXPECT_EQ(rig.cans, 12) << r.label;
    EXPECT_EQ(rig.names(), strings{}) << r.label;
  }
  // 100 bytes every 200 ticks: 6000 ticks in all, and a whole file.
  receiver_rig rig;
  rig.stream_after_ack = [&](uint32_t) {
    uint16_t crc = 0;
    for (uint32_t at = 0; at < 3000; at += 100)
      rig.feed_after(200 * (at / 100 + 1), block_of(h, part(rig.content, at, at + 100), at + 100, crc));
    rig.feed_after(200 * 31, end_frame(h, crc));
    return bytes{};
  };
  EXPECT_EQ(rig.run(), 3) << rig.message();
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

// A slow line: the whole file is one block whose bytes come over 2000
// ticks, longer than the bound, before its b_data writes anything.
TEST(DataFailure, ABlockSlowerThanTheBoundIsGrowth) {
  receiver_rig rig;
  rig.stream_after_ack = [&](uint32_t) {
    uint16_t crc = 0;
    const bytes block = block_of(h, rig.content, 3000, crc);
    int64_t at_tick = 0;
    for (size_t at = 0; at < block.size(); at += 15)
      rig.feed_after(at_tick += 10, part(block, at, std::min(at + 15, block.size())));
    rig.feed_after(at_tick + 10, end_frame(h, crc));
    return bytes{};
  };
  EXPECT_EQ(rig.run(), 3) << rig.message();
  EXPECT_EQ(rig.file("REPORT.TXT"), rig.content);
}

// At 300 bps a 4096-byte block takes about 137 s.  When one is dropped
// (a bad check, or a continued partial whose tail differs) the data comes
// again from before what had counted as growth; the resend's own bytes are
// the growth from then on, and the slow receive ends whole, also when the
// resend is dropped again just before the bound would have been reached.
TEST(DataFailure, AResendOnASlowLineIsGrowthFromWhereItBegins) {
  // 15 bytes every 9 ticks: about 30 bytes a second.
  const auto at_300_bps = [](receiver_rig& rig, const bytes& stream) {
    for (size_t at = 0; at < stream.size(); at += 15)
      rig.feed_after(int64_t(9 * (at / 15 + 1)), part(stream, at, std::min(at + 15, stream.size())));
  };
  const struct {
    const char* label;
    bool bad_block;        // the first block fails its check
    size_t partial_before; // bytes of a partial whose tail differs
    size_t bad_resend;     // the first resend begins with a bad block this long
    strings names;
    std::vector<uint32_t> naks;
  } rows[] = {
      {"a bad block", true, 0, 0, {"REPORT.TXT"}, {0}},
      {"a resume compare that fails", false, 8000, 0, {"REPORT.BAD.1", "REPORT.TXT"}, {0}},
      {"a bad block, and then a bad resend", true, 0, 3900, {"REPORT.TXT"}, {0, 0}},
  };
  for (const auto& r : rows) {
    receiver_rig rig;
    rig.content = letters(8192);
    if (r.partial_before > 0) {
      bytes partial = part(rig.content, 0, r.partial_before);
      partial[r.partial_before - 10] ^= 1;
      rig.make_file("REPORT.BAD", partial);
    }
    rig.stream_after_ack = [&](uint32_t from) {
      uint16_t crc = 0;
      const bytes data = stream_of(h, part(rig.content, from, from + 4096), crc);
      at_300_bps(rig, data + data_frame(h, from + 4096, r.bad_block ? uint16_t(crc ^ 1) : crc));
      return bytes{};
    };
    rig.answer_nak = [&](uint32_t from, int count) {
      uint16_t crc = 0;
      if (count == 1 && r.bad_resend > 0)
        at_300_bps(rig, stream_of(h, part(rig.content, from, from + r.bad_resend), crc) +
                            data_frame(h, uint32_t(from + r.bad_resend), uint16_t(crc ^ 1)));
      else
        at_300_bps(rig, blocks_of(h, rig.content, from, 2048));
      return return_frame(h, from);
    };
    EXPECT_EQ(rig.run(), 8) << r.label << ": " << rig.message();
    EXPECT_EQ(rig.offsets(b_nak), r.naks) << r.label;
    EXPECT_EQ(rig.file("REPORT.TXT"), rig.content) << r.label;
    EXPECT_EQ(rig.names(), r.names) << r.label;
  }
}

TEST(DataFailure, CarrierLost) {
  receiver_rig rig;
  rig.stream_after_ack = [&](uint32_t) {
    rig.line().set_carrier(false);
    uint16_t crc = 0;
    return block_of(h, part(rig.content, 0, 1000), 1000, crc);
  };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), "Time out or carrier");
  EXPECT_EQ(rig.file("REPORT.BAD"), part(rig.content, 0, 1000));
}

// --- the disk ---------------------------------------------------------------------

// A file-size limit makes writes fail past it, as a full disk would.
class FileLimit {
 public:
  explicit FileLimit(rlim_t size) {
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = size;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

 private:
  rlimit old_{};
};

TEST(DiskFailure, AFailedWriteEndsTheReceiveAndKeepsOnlyVerifiedData) {
  receiver_rig rig;
  rig.content = letters(12000);
  FileLimit limit(5000);
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), "Write error: File too large");
  EXPECT_TRUE(rig.recovery_shown());
  EXPECT_EQ(rig.cans, 12);
  EXPECT_FALSE(rig.exists("REPORT.TXT"));
  EXPECT_EQ(rig.file("REPORT.BAD"), part(rig.content, 0, 5000));
}

// Everything fits the write buffer: the failure shows when the file is
// made durable at the end, and nothing is acknowledged.
TEST(DiskFailure, AFileThatCannotBeCompletedIsNotAcknowledged) {
  receiver_rig rig;
  FileLimit limit(2000);
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), "Write error: File too large");
  EXPECT_EQ(rig.count(b_ack), 1); // the answer to b_init only
  EXPECT_EQ(rig.cans, 12);
  EXPECT_FALSE(rig.exists("REPORT.TXT"));
  EXPECT_EQ(rig.file("REPORT.BAD"), part(rig.content, 0, 2000));
}

// A file of that name that appears meanwhile is not replaced.
TEST(DiskFailure, ANameTakenMeanwhileIsNotReplaced) {
  receiver_rig rig;
  rig.stream_after_ack = [&](uint32_t from) {
    rig.make_file("REPORT.TXT", {'m', 'i', 'n', 'e'});
    return blocks_of(h, rig.content, from);
  };
  EXPECT_EQ(rig.run(), -1);
  EXPECT_EQ(rig.message(), "Rename error: File exists");
  EXPECT_EQ(rig.count(b_ack), 1);
  EXPECT_EQ(rig.file("REPORT.TXT"), (bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(rig.file("REPORT.BAD"), rig.content);
}

// A partial file that cannot be created: the file is refused at once.
TEST(DiskFailure, APartialThatCannotBeCreatedRefusesTheFile) {
  receiver_rig rig;
  const std::string longest(255, 'N'); // its bad name is 259 characters long
  EXPECT_EQ(rig.run(longest.c_str()), -1);
  EXPECT_EQ(rig.message().rfind("Cannot create NNNN", 0), 0u) << rig.message();
  EXPECT_NE(rig.message().find(": File name too long"), std::string::npos) << rig.message();
  EXPECT_EQ(rig.cans, 12);
  EXPECT_EQ(rig.count(b_ack), 0);
  EXPECT_TRUE(rig.names().empty());
}

// --- the result ------------------------------------------------------------------

TEST(Result, CountsThousandsAndNeverReadsAsFailure) {
  EXPECT_EQ(receiving::receive_result(123456), 123);
  EXPECT_EQ(receiving::receive_result(999), 0);
  EXPECT_EQ(receiving::receive_result(65535000), INT16_MAX); // 0xFFFF would read as -1
  EXPECT_EQ(receiving::receive_result(65536000), 0);
}

} // namespace
