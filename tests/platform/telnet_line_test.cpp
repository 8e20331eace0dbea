// The telnet side of a line, against a scripted peer: options agreed and
// refused, 0xFF escaped out, commands and subnegotiations taken out of what
// is read, and a peer that will not carry binary data ending the line.
#include <gtest/gtest.h>

#include "platform/line_telnet.h"
#include "tests/support/memory_line.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t NOP = 241, GA = 249, DM = 242;
constexpr uint8_t BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

const bytes offers = {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA};
const bytes agreed = {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, SGA, IAC, WILL, SGA};

bytes operator+(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct telnet_rig {
  memory_line* peer = nullptr;
  std::unique_ptr<host_line> line;
  std::string error;

  // The peer's first bytes are there before the line opens.
  explicit telnet_rig(const bytes& first, telnet_start start = telnet_start::negotiate) {
    auto inner = std::make_unique<memory_line>();
    peer = inner.get();
    peer->feed(first);
    keep_ = std::move(inner);
    line = open_telnet_line(std::move(keep_), start, "telnet:peer:23", error);
  }

  bytes read_all() {
    bytes out;
    uint8_t buffer[256];
    for (int i = 0; i < 8; ++i) {
      const size_t got = line->read_some(buffer, sizeof buffer);
      out.insert(out.end(), buffer, buffer + got);
    }
    return out;
  }

 private:
  std::unique_ptr<memory_line> keep_;
};

} // namespace

TEST(TelnetLine, AgreesOnBinaryAndSuppressedGoAheadsAndRefusesTheRest) {
  telnet_rig rig(bytes{IAC, DO, TTYPE, IAC, WILL, ECHO, IAC, DO, NAWS} + agreed + bytes{'S'});
  ASSERT_TRUE(rig.line) << rig.error;
  // Our offers, then a refusal for each other option; agreeing to our own
  // offers is not answered again.
  EXPECT_EQ(rig.peer->sent(), (offers + bytes{IAC, WONT, TTYPE, IAC, DONT, ECHO, IAC, WONT, NAWS}));
  EXPECT_EQ(rig.read_all(), bytes{'S'}); // data that came with the answers is kept
  EXPECT_TRUE(rig.line->carrier());
}

TEST(TelnetLine, RequestsAreAnsweredOnlyWhenTheyChangeSomething) {
  telnet_rig rig(agreed);
  ASSERT_TRUE(rig.line) << rig.error;
  rig.peer->take_sent();
  // Again on what is on, off for what is off: nothing to answer.
  rig.peer->feed({IAC, DO, BINARY, IAC, WILL, SGA, IAC, WONT, ECHO, IAC, DONT, TTYPE});
  EXPECT_EQ(rig.read_all(), bytes{});
  EXPECT_EQ(rig.peer->take_sent(), bytes{});
  // Asked for something refusable: refused once, however often it is asked.
  rig.peer->feed({IAC, WILL, ECHO, IAC, WILL, ECHO, IAC, DO, ECHO});
  rig.read_all();
  EXPECT_EQ(rig.peer->take_sent(), (bytes{IAC, DONT, ECHO, IAC, WONT, ECHO}));
}

// A caller that floods requests and reads nothing: what it is sent stays
// bounded, whatever it asks and however often.
TEST(TelnetLine, AFloodOfRequestsIsAnsweredABoundedNumberOfTimes) {
  telnet_rig rig(agreed);
  ASSERT_TRUE(rig.line) << rig.error;
  rig.peer->take_sent();
  bytes flood;
  for (int option = 0; option < 256; ++option) {
    for (uint8_t verb : {WILL, DO, WONT, DONT}) {
      // Binary mode is only asked for: switched off it would end the line.
      if (option != BINARY || verb == WILL || verb == DO) flood = flood + bytes{IAC, verb, uint8_t(option)};
    }
  }
  size_t answered = 0;
  for (int round = 0; round < 50; ++round) {
    rig.peer->feed(flood);
    rig.read_all();
    const size_t now = rig.peer->take_sent().size();
    answered += now;
    if (round >= 10) {
      EXPECT_EQ(now, 0u) << "round " << round;
    }
  }
  EXPECT_LT(answered, 4096u);
  // The peer's side of binary mode switched off and on for ever: answered a
  // few times, then no more.
  size_t answers = 0;
  for (int round = 0; round < 100; ++round) {
    rig.peer->feed({IAC, WONT, BINARY, IAC, WILL, BINARY});
    rig.read_all();
    answers += rig.peer->take_sent().size();
  }
  EXPECT_LT(answers, 100u);
  EXPECT_TRUE(rig.line->carrier());
}

TEST(TelnetLine, DataWithoutAnAnswerToBinaryModeIsNoTelnetPeer) {
  // A little comes before the answers (a banner): kept for the first reads.
  telnet_rig rig(bytes(1000, 'x') + agreed + bytes{'S'});
  ASSERT_TRUE(rig.line) << rig.error;
  EXPECT_EQ(rig.read_all().size(), 1001u);
  // Kilobytes and no answer: no telnet peer, and nothing more is kept.
  telnet_rig raw(bytes(64 * 1024, 'x'));
  EXPECT_FALSE(raw.line);
  EXPECT_NE(raw.error.find("does not speak binary telnet"), std::string::npos) << raw.error;
}

TEST(TelnetLine, EscapesIacOnTheWayOut) {
  telnet_rig rig(agreed);
  ASSERT_TRUE(rig.line) << rig.error;
  rig.peer->take_sent();
  const bytes data = {0x16, 0xFF, 0x0D, 0x00, 0xFF, 0xFF, 0x0D, 0x0A};
  rig.line->write(data.data(), data.size());
  EXPECT_EQ(rig.peer->take_sent(), (bytes{0x16, 0xFF, 0xFF, 0x0D, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0D, 0x0A}));
}

TEST(TelnetLine, TakesCommandsAndSubnegotiationsOutOfWhatIsRead) {
  const struct {
    const char* label;
    bytes from_peer, data;
  } rows[] = {
      {"escaped 0xFF", {1, IAC, IAC, 2, IAC, IAC, IAC, IAC}, {1, 0xFF, 2, 0xFF, 0xFF}},
      {"NOP, GA, DM", {1, IAC, NOP, 2, IAC, GA, IAC, DM, 3}, {1, 2, 3}},
      {"subnegotiation with IAC IAC and SE inside", {1, IAC, SB, TTYPE, 1, IAC, IAC, SE, 7, IAC, SE, 2}, {1, 2}},
      {"CR NUL and CR LF in binary mode", {0x0D, 0x00, 0x0D, 0x0A, 0x0D}, {0x0D, 0x00, 0x0D, 0x0A, 0x0D}},
  };
  for (const auto& r : rows) {
    telnet_rig rig(agreed);
    ASSERT_TRUE(rig.line) << rig.error;
    rig.peer->feed(r.from_peer);
    EXPECT_EQ(rig.read_all(), r.data) << r.label;
  }
  // A command cut between two reads is still taken whole.
  telnet_rig rig(agreed);
  ASSERT_TRUE(rig.line);
  rig.peer->feed({5, IAC});
  EXPECT_EQ(rig.read_all(), bytes{5});
  rig.peer->feed({DO, TTYPE, 6});
  EXPECT_EQ(rig.read_all(), bytes{6});
}

TEST(TelnetLine, APeerRefusingBinaryModeIsAClearFailure) {
  for (const bytes& refusal : {bytes{IAC, WONT, BINARY}, bytes{IAC, DONT, BINARY}}) {
    telnet_rig rig(refusal);
    EXPECT_FALSE(rig.line);
    EXPECT_NE(rig.error.find("refuses binary mode"), std::string::npos) << rig.error;
  }
}

TEST(TelnetLine, APeerStoppingBinaryModeOnOurSideEndsTheLine) {
  telnet_rig rig(agreed);
  ASSERT_TRUE(rig.line);
  rig.peer->feed({IAC, DONT, BINARY});
  rig.read_all();
  EXPECT_FALSE(rig.line->carrier()); // our bytes would be changed on the way
}

// A telnet server leaves binary mode on its side until the program behind it
// has set its terminal raw; it takes it again when asked once that program
// speaks.
TEST(TelnetLine, APeerLeavingBinaryOnItsSideIsReadAsTextAndAskedAgain) {
  telnet_rig rig(agreed);
  ASSERT_TRUE(rig.line);
  rig.peer->take_sent();
  rig.peer->feed({IAC, WONT, BINARY});
  EXPECT_EQ(rig.read_all(), bytes{});
  EXPECT_EQ(rig.peer->take_sent(), (bytes{IAC, DONT, BINARY}));
  rig.peer->feed({'S', 0x0D, 0x00, 0x0D, 0x0A});
  EXPECT_EQ(rig.read_all(), (bytes{'S', 0x0D, 0x0D, 0x0A})); // CR NUL is a CR there
  EXPECT_EQ(rig.peer->take_sent(), (bytes{IAC, DO, BINARY}));
  EXPECT_TRUE(rig.line->carrier());
  rig.peer->feed({IAC, WILL, BINARY, 0x0D, 0x00});
  EXPECT_EQ(rig.read_all(), (bytes{0x0D, 0x00}));
  EXPECT_EQ(rig.peer->take_sent(), bytes{});
}

TEST(TelnetLine, AHandedOverLineIsTakenAsAgreedAndStillOffers) {
  telnet_rig rig(bytes{'S'}, telnet_start::already_negotiated);
  ASSERT_TRUE(rig.line) << rig.error;
  EXPECT_EQ(rig.peer->take_sent(), offers);
  EXPECT_EQ(rig.read_all(), bytes{'S'});
  // A peer that was not in binary mode refuses it: the line ends.
  rig.peer->feed({IAC, WONT, BINARY});
  rig.read_all();
  EXPECT_FALSE(rig.line->carrier());
}
