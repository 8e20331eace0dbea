// A COM port wired to a real pty: bytes cross it both ways, it is paced at
// the divisor's speed, and its carrier falls when the other end goes away.
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/cpu.h"
#include "platform/line_restore.h"
#include "platform/line_tty.h"
#include "platform/machine.h"
#include "platform/ports.h"

namespace {

constexpr uint16_t com1 = 0x3F8;

struct pty_machine : ::testing::Test {
  int master = -1, slave = -1;
  char slave_path[128] = {};
  void SetUp() override {
    ASSERT_EQ(openpty(&master, &slave, slave_path, nullptr, nullptr), 0);
    close(slave); // the program opens it by name, as its wiring says
    machine_config config;
    std::string path = slave_path;
    config.wire = [path](int, std::string& error) { return open_tty_line(path, error); };
    machine_boot(std::move(config));
  }
  void TearDown() override {
    machine_shutdown();
    if (master >= 0) close(master);
  }
  std::string read_master(size_t want) {
    std::string got;
    for (int i = 0; i < 200 && got.size() < want; ++i) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buffer[256];
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) got.append(buffer, size_t(n));
      }
    }
    return got;
  }
};

// The program waits as programs do, idling (bounded: 10 s of the real clock).
bool wait_for(auto condition) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    cpu_idle();
  }
  return true;
}

} // namespace

// Written bytes go to the host a batch at a time: what the program wrote
// leaves once it goes on to anything but writing (here, waiting for an
// answer with interrupts off and on again, as a read of its ring does).
TEST_F(pty_machine, a_byte_written_on_com1_reaches_the_other_end) {
  for (char c : std::string("hello")) {
    while (!(port_in(com1 + 5) & 0x20)) cpu_idle();
    port_out(com1, uint8_t(c));
  }
  interrupts_off();
  interrupts_on();
  EXPECT_EQ(read_master(5), "hello");
}

// The transmit FIFO cleared (FCR bit 2, with bit 0 that keeps the FIFOs
// on): what the program wrote and the line
// has not carried is dropped, and the pty's other end (a cable, reading in
// packet mode) is told of the flush, so that it drops what it holds too.
TEST_F(pty_machine, clearing_the_transmitter_drops_what_waits_and_tells_the_other_end) {
  int packet = 1;
  ASSERT_EQ(ioctl(master, TIOCPKT, &packet), 0);
  for (char c : std::string("never")) {
    while (!(port_in(com1 + 5) & 0x20)) cpu_idle();
    port_out(com1, uint8_t(c));
  }
  port_out(com1 + 2, 0x05); // FCR: FIFOs on, the transmit FIFO cleared
  interrupts_off();
  interrupts_on(); // what waited would go out here
  uint8_t notice[16] = {};
  pollfd p{master, POLLIN | POLLPRI, 0};
  ASSERT_GT(poll(&p, 1, 5000), 0);
  const ssize_t got = read(master, notice, sizeof notice);
  ASSERT_EQ(got, 1) << "a notice alone, no data";
  EXPECT_TRUE(notice[0] & TIOCPKT_FLUSHWRITE);
  EXPECT_TRUE(port_in(com1 + 5) & 0x20) << "the transmitter is free again";
}

TEST_F(pty_machine, a_byte_from_the_other_end_waits_in_the_receive_register) {
  ASSERT_EQ(write(master, "Z", 1), 1);
  EXPECT_TRUE(wait_for([] { return port_in(com1 + 5) & 1; }));
  EXPECT_EQ(port_in(com1), 'Z');
  EXPECT_FALSE(port_in(com1 + 5) & 1);
}

TEST_F(pty_machine, carrier_falls_when_the_other_end_goes_away) {
  EXPECT_TRUE(port_in(com1 + 6) & 0x80);
  close(master);
  master = -1;
  EXPECT_TRUE(wait_for([] { return !(port_in(com1 + 6) & 0x80); }));
}

TEST_F(pty_machine, a_second_program_on_the_same_port_is_refused) {
  port_in(com1 + 7); // the port is now wired and held
  std::string error;
  EXPECT_EQ(open_tty_line(slave_path, error), nullptr);
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

// The forced way out (the watchdog's, while the program is stuck in a host
// call): the restore record alone puts the settings and flags back.
TEST(line_records, put_a_line_back_without_the_line) {
  int master = -1, slave = -1;
  char path[128] = {};
  ASSERT_EQ(openpty(&master, &slave, path, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  std::string error;
  auto line = open_tty_line(path, error);
  ASSERT_NE(line, nullptr) << error;
  termios raw{};
  tcgetattr(slave, &raw);
  ASSERT_NE(raw.c_lflag, before.c_lflag); // set raw
  restore_recorded_lines();
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  line->restore(); // the line's own restore afterwards changes nothing
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  restore_recorded_lines(); // nothing is left to put back twice
  close(slave);
  close(master);
}
