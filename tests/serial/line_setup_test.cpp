// Choosing the port, reading its speed, and opening and closing the line
// with everything it changes put back.
#include <gtest/gtest.h>

#include "platform/port_trace.h"
#include "platform/ports.h"
#include "serial_test_helpers.h"
#include "tests/support/test_machine.h"

namespace {

// Bit 7 of LCR turns the data and IER addresses into the low and high divisor bytes: 384 (0x180)
// goes out as 0x80, then 0x01. LCR must be put back afterwards, or later writes meant for IER
// would change the divisor.
void set_divisor(uint16_t divisor) {
  const uint8_t lcr = port_in(current_port.lcr);
  port_out(current_port.lcr, lcr | 0x80);
  port_out(current_port.data, uint8_t(divisor));
  port_out(current_port.ier, uint8_t(divisor >> 8));
  port_out(current_port.lcr, lcr);
}

// Never called; its address only has to differ from rx_interrupt, so that a restored vector can be
// told from one left behind.
void some_handler() {}

struct port_state {
  uint8_t ier, mcr, mask;
  interrupt_handler vector;
  bool operator==(const port_state&) const = default;
};

// Reads through current_port and irq_vector, so select_port must have run first. Port 0x21 is the
// interrupt controller's mask, where a set bit blocks that interrupt.
port_state state_now() {
  return {port_in(current_port.ier), port_in(current_port.mcr), port_in(0x21), get_vector(irq_vector)};
}

} // namespace

TEST(SelectPort, TakesTheRowOfThePortTable) {
  struct row {
    uint8_t index;
    uint16_t data, msr;
    uint8_t vector;
  };
  // COM1 and COM3 share vector 0x0C (IRQ 4), COM2 and COM4 share 0x0B (IRQ 3); the vector is 8
  // plus the IRQ number.
  const row rows[] = {{0, 0x3F8, 0x3FE, 0x0C}, {1, 0x2F8, 0x2FE, 0x0B},
                      {2, 0x3E8, 0x3EE, 0x0C}, {3, 0x2E8, 0x2EE, 0x0B}};
  for (const row& r : rows) {
    select_port(r.index);
    EXPECT_EQ(current_port.data, r.data);
    EXPECT_EQ(current_port.ier, r.data + 1);
    EXPECT_EQ(current_port.lcr, r.data + 3);
    EXPECT_EQ(current_port.mcr, r.data + 4);
    EXPECT_EQ(current_port.lsr, r.data + 5);
    EXPECT_EQ(current_port.msr, r.msr);
    EXPECT_EQ(irq_vector, r.vector);
    EXPECT_EQ(port_index, r.index);
  }
}

TEST(DetectLineBps, KnowsBothUartClocksAndLeavesOtherDivisorsAlone) {
  test_machine m;
  select_port(0);
  // The paired divisors come from two base rates, 115200 and 192000: 115200 / 12 and 192000 / 20
  // both give 9600. Divisors 5 and 10 stay unknown although the second base would make 38400 and
  // 19200 of them.
  const struct {
    uint16_t divisor;
    uint32_t bps;
  } rows[] = {{12, 9600},  {20, 9600},  {24, 4800},  {40, 4800},   {48, 2400},
              {80, 2400},  {96, 1200},  {160, 1200}, {384, 300},   {640, 300},
              {6, 19200},  {3, 38400},  {2, 57600},  {1, 115200},  {5, 0},
              {10, 0},     {1047, 0},   {0, 0}};
  for (const auto& r : rows) {
    // Detection leaves line_bps alone for an unknown divisor, so starting from 0 makes an expected
    // 0 mean "not recognised" and keeps the previous row's speed out.
    line_bps = 0;
    set_divisor(r.divisor);
    port_out(current_port.lcr, 0x1B); // a format that detection must not change
    detect_line_bps();
    EXPECT_EQ(line_bps, r.bps) << "divisor " << r.divisor;
    EXPECT_EQ(port_in(current_port.lcr), 0x1B);
  }
  // An unknown divisor leaves a speed given before as it was.
  line_bps = 2400;
  set_divisor(7);
  detect_line_bps();
  EXPECT_EQ(line_bps, 2400u);
}

TEST(PrepareLine, ADivisorSetsTodaysSpeedsAtEightBitsNoParityOneStop) {
  test_machine m;
  const struct {
    uint16_t divisor;
    uint32_t bps;
  } rows[] = {{6, 19200}, {3, 38400}, {2, 57600}, {1, 115200}};
  for (const auto& r : rows) {
    select_port(0);
    port_out(current_port.lcr, 0x1A);
    prepare_line(-1, r.divisor);
    EXPECT_EQ(port_in(current_port.lcr), 0x03) << r.bps;
    // Cleared so that the speed checked next can only come from the divisor that detection reads
    // back.
    line_bps = 0;
    detect_line_bps();
    EXPECT_EQ(line_bps, r.bps);
    EXPECT_EQ(m.line(1).format_now().bps, r.bps);
  }
}

TEST(PrepareLine, SpeedCodeInitialisesThePortAtEightBitsNoParityOneStop) {
  test_machine m;
  select_port(0);
  port_out(current_port.lcr, 0x1A); // 7 bits, even parity: replaced
  // The top three bits of 0xA0 (101) select 2400 in the BIOS serial code. Its low five bits are
  // zero, yet LCR must end as 0x03, so the 8-bit format does not come from the code.
  prepare_line(0xA0);
  EXPECT_EQ(port_in(current_port.lcr), 0x03);
  detect_line_bps();
  EXPECT_EQ(line_bps, 2400u);
  EXPECT_EQ(m.line(1).format_now().bps, 2400u);
}

TEST(PrepareLine, WithoutSpeedCodeTheFormatStaysAsFound) {
  test_machine m;
  // Both 0 and -1 mean no speed code here: divisor 40 must survive and still be detected as 4800.
  for (int16_t code : {0, -1}) {
    select_port(0);
    set_divisor(40);
    port_out(current_port.lcr, 0x1A);
    prepare_line(code);
    EXPECT_EQ(port_in(current_port.lcr), 0x1A);
    detect_line_bps();
    EXPECT_EQ(line_bps, 4800);
  }
}

// start_line changes IER, MCR, the controller's mask and the vector;
// close_line puts back exactly what prepare_line found.
TEST(StartAndCloseLine, ChangeAndRestoreTheUartTheMaskAndTheVector) {
  const struct {
    uint8_t index;
    uint8_t mask_bit;
  } ports[] = {{0, 0x10}, {1, 0x08}, {2, 0x10}, {3, 0x08}};
  for (const auto& p : ports) {
    test_machine m;
    select_port(p.index);
    port_out(current_port.ier, 0x02);
    port_out(current_port.mcr, 0x01); // a modem connection with DTR up
    // 0xBA has bits 3 and 4 both set, so either IRQ starts blocked. Opening must clear just the
    // port's own bit, giving 0xAA for IRQ 4 and 0xB2 for IRQ 3.
    port_out(0x21, 0xBA);
    set_vector(irq_vector, some_handler);
    // Taken before prepare_line, because that is the state close_line has to bring back.
    const port_state found = state_now();

    prepare_line(0);
    start_line();
    const port_state open = state_now();
    EXPECT_EQ(open.ier, 0x01);
    // 0x0B is DTR, RTS and OUT2; on a PC the UART's interrupt reaches the controller only with
    // OUT2 up.
    EXPECT_EQ(open.mcr, 0x0B);
    EXPECT_EQ(open.mask, 0xBA & ~p.mask_bit);
    EXPECT_EQ(open.vector, rx_interrupt);
    EXPECT_TRUE(m.line(p.index + 1).dtr());
    EXPECT_TRUE(m.line(p.index + 1).rts());

    close_line();
    EXPECT_EQ(state_now(), found) << "COM" << p.index + 1;
    // DTR was up before opening and must stay up, since dropping it can make a modem hang up. RTS
    // was down and goes down again.
    EXPECT_TRUE(m.line(p.index + 1).dtr());
    EXPECT_FALSE(m.line(p.index + 1).rts());
  }
}

// What reaches the FIFO control register is what a PC's 16550 needs: the
// FIFOs on at the start, and each clear of the transmitter with them kept
// on, so that it clears the transmit FIFO and nothing else.  An 8250
// ignores both, and the line works as before.
TEST(StartLine, TurnsTheFifosOnAndTheTransmitClearKeepsThemOn) {
  for (const bool is_8250 : {false, true}) {
    SCOPED_TRACE(is_8250 ? "8250" : "16550");
    for (uint8_t index = 0; index < 4; ++index) {
      test_machine m(false, is_8250);
      select_port(index);
      const uint16_t fcr = uint16_t(current_port.data + 2);
      port_trace_begin();
      prepare_line(0);
      start_line();
      write_byte('A');
      discard_unsent();
      std::vector<uint8_t> written;
      for (const port_access& a : port_trace_take())
        if (a.out && a.port == fcr) written.push_back(a.value);
      EXPECT_EQ(written, (std::vector<uint8_t>{0x01, 0x05})) << "COM" << index + 1;
      EXPECT_EQ(m.line(index + 1).clears.size(), is_8250 ? 0u : 1u) << "COM" << index + 1;
      EXPECT_EQ(port_in(fcr) & 0xC0, is_8250 ? 0x00 : 0xC0) << "COM" << index + 1; // IIR: FIFOs on
      m.line(index + 1).feed(bytes_of("xy"));
      wait_for_stored(0, 2); // the receive interrupt takes every byte
      close_line();
    }
  }
}

TEST(StartLine, ZeroesTheRingButKeepsTheIndices) {
  test_machine m;
  open_line_on(0);
  m.line(1).feed(bytes_of("xy"));
  wait_for_stored(0, 2);
  close_line();
  start_line();
  EXPECT_EQ(rx_ring[0], 0);
  EXPECT_EQ(rx_ring[1], 0);
  // Head 2 and tail 0 survive the restart, so the two zeroed places still count as unread until
  // something moves the tail.
  EXPECT_EQ(rx_head.load(), 2);
  EXPECT_EQ(rx_tail.load(), 0);
}

TEST(CloseLine, NoByteIsStoredOnceTheLineIsClosed) {
  test_machine m;
  open_line_on(0);
  close_line();
  m.line(1).feed(bytes_of("late"));
  // Gives the fed bytes virtual time to arrive; without it the head would be 0 merely because
  // nothing had been delivered yet.
  wait_ticks(3);
  EXPECT_EQ(rx_head.load(), 0);
}

TEST(WriteByte, SendsTheByteOnTheLine) {
  test_machine m;
  open_line_on(0);
  for (uint8_t b : bytes_of("OK\r")) write_byte(b);
  EXPECT_EQ(m.line(1).sent(), bytes_of("OK\r"));
}
