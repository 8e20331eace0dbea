// A line on descriptors handed over by the parent (a socket from BBS software,
// standard input and output inside a terminal program): bytes cross it, its
// carrier is "the other end is there", and the descriptors' status flags,
// which the parent shares, are as they were afterwards.
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/line_tty.h"

namespace {

// As the virtual PC waits on a line: its descriptor, while it has one.
void wait_for_input(host_line& line, int timeout_ms) {
  pollfd p{line.wait_fd(), POLLIN, 0};
  if (p.fd >= 0) poll(&p, 1, timeout_ms);
}

struct socket_pair : ::testing::Test {
  int ours = -1, peer = -1;
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ours = fds[0];
    peer = fds[1];
  }
  void TearDown() override {
    if (ours >= 0) close(ours);
    if (peer >= 0) close(peer);
  }
  std::unique_ptr<host_line> open_line() {
    std::string error;
    auto line = open_fd_line(ours, ours, false, error);
    EXPECT_TRUE(line) << error;
    return line;
  }
};

TEST_F(socket_pair, bytes_cross_both_ways) {
  auto line = open_line();
  const uint8_t out[] = {0x16, 0x02, 0x00, 0xFF};
  line->write(out, sizeof out);
  uint8_t got[8] = {};
  ASSERT_EQ(read(peer, got, sizeof got), ssize_t(sizeof out));
  EXPECT_EQ(0, memcmp(got, out, sizeof out));

  ASSERT_EQ(write(peer, "S", 1), 1);
  wait_for_input(*line, 1000);
  EXPECT_EQ(line->read_some(got, sizeof got), 1u);
  EXPECT_EQ(got[0], 'S');
  EXPECT_FALSE(line->paced_by_host());
}

TEST_F(socket_pair, carrier_falls_when_the_peer_hangs_up_and_stays_down) {
  auto line = open_line();
  uint8_t buffer[8];
  EXPECT_EQ(line->read_some(buffer, sizeof buffer), 0u); // merely empty
  EXPECT_TRUE(line->carrier());
  close(peer);
  peer = -1;
  wait_for_input(*line, 1000);
  EXPECT_EQ(line->read_some(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(line->carrier());
  // The end of a socket stays readable for good: it is waited on no more
  // (a wait would spin), and the carrier stays down.
  EXPECT_EQ(line->wait_fd(), -1);
  EXPECT_EQ(line->read_some(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(line->carrier());
}

TEST_F(socket_pair, writing_to_a_peer_that_is_gone_drops_the_carrier) {
  signal(SIGPIPE, SIG_IGN); // as the virtual PC has it
  auto line = open_line();
  close(peer);
  peer = -1;
  const uint8_t byte = 'S';
  line->write(&byte, 1); // EPIPE
  EXPECT_FALSE(line->carrier());
}

TEST_F(socket_pair, status_flags_are_put_back_as_they_were) {
  for (bool nonblocking : {false, true}) {
    int flags = fcntl(ours, F_GETFL);
    flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    ASSERT_EQ(fcntl(ours, F_SETFL, flags), 0);
    auto line = open_line();
    EXPECT_TRUE(fcntl(ours, F_GETFL) & O_NONBLOCK); // reads never block the program
    line->restore();
    EXPECT_EQ(fcntl(ours, F_GETFL), flags) << "nonblocking before: " << nonblocking;
    EXPECT_EQ(fcntl(ours, F_GETFD), 0) << "a line that does not own it leaves it open";
  }
}

TEST(descriptor_line, a_descriptor_that_is_not_open_is_refused) {
  std::string error;
  EXPECT_FALSE(open_fd_line(987, 987, true, error));
  EXPECT_EQ(error, "descriptor 987 is not open");
}

} // namespace
