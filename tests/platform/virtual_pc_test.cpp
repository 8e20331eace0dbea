// The virtual PC's devices as the logic sees them through ports and vectors,
// on the controlled clock: the machine is a simulation, run to a point and
// looked at.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/bios.h"
#include "platform/cpu.h"
#include "platform/machine.h"
#include "platform/ports.h"
#include "tests/support/test_machine.h"

namespace {

constexpr uint16_t com1 = 0x3F8;
int handler_entries = 0;
int bytes_taken = 0;
int lazy_entries = 0;
int handler_depth = 0, deepest = 0;

void counting_handler() {
  ++handler_entries;
  deepest = std::max(deepest, ++handler_depth);
  if (port_in(com1 + 5) & 1) {
    port_in(com1);
    ++bytes_taken;
  }
  port_out(0x20, 0x20);
  --handler_depth;
}

// Idle steps, as a program that waits: time moves on only where nothing is due.
void idle_for(int steps) {
  for (int i = 0; i < steps; ++i) cpu_idle();
}

struct interrupt_path : ::testing::Test {
  test_machine m;
  void SetUp() override {
    handler_entries = bytes_taken = lazy_entries = handler_depth = deepest = 0;
    m.line(1);
    set_vector(0x0C, counting_handler);
    port_out(com1 + 1, 0x01);                    // IER: received data
    port_out(com1 + 4, 0x0B);                    // MCR: DTR, RTS, OUT2
    port_out(0x21, uint8_t(port_in(0x21) & 0xEF)); // unmask IRQ 4
  }
};

} // namespace

TEST(uart, divisor_latch_round_trips_and_reaches_the_line) {
  test_machine m;
  memory_line& line = m.line(1);
  port_out(com1 + 3, 0x80);
  port_out(com1, 0x30);
  port_out(com1 + 1, 0x00);
  EXPECT_EQ(port_in(com1), 0x30);
  EXPECT_EQ(port_in(com1 + 1), 0x00);
  port_out(com1 + 3, 0x03);
  EXPECT_EQ(line.format_now().bps, 2400u);
  EXPECT_EQ(line.format_now().data_bits, 8);
  port_out(com1 + 3, 0x1F); // 8 data bits, 2 stop bits, even parity
  EXPECT_EQ(line.format_now().parity, 'E');
  EXPECT_EQ(line.format_now().stop_bits, 2);
}

TEST(uart, starts_with_the_speed_of_its_host_line) {
  test_machine m;
  m.line(1).starting_format.bps = 9600; // as wired
  port_out(com1 + 3, 0x83);
  EXPECT_EQ(port_in(com1) | port_in(com1 + 1) << 8, 12);
  port_out(com1 + 3, 0x03);
}

TEST(uart, bios_serial_service_sets_speed_and_format) {
  test_machine m;
  init_com_port(0, 0xA3);
  EXPECT_EQ(m.line(1).format_now().bps, 2400u);
  EXPECT_EQ(port_in(com1 + 3), 0x03);
}

TEST(uart, modem_control_reaches_the_line_and_carrier_shows_in_msr) {
  test_machine m;
  memory_line& line = m.line(1);
  port_out(com1 + 4, 0x03);
  EXPECT_TRUE(line.dtr());
  EXPECT_TRUE(line.rts());
  EXPECT_TRUE(port_in(com1 + 6) & 0x80);
  line.set_carrier(false);
  EXPECT_FALSE(port_in(com1 + 6) & 0x80);
}

// On the controlled clock time moves only when the program idles, so a
// carrier change must show at the next access, not at the next idle (a
// sender would otherwise send a whole file past it).
TEST(uart, a_carrier_change_shows_at_the_next_access_on_the_controlled_clock) {
  test_machine m;
  memory_line& line = m.line(1);
  for (bool on : {false, true, false, true}) {
    line.set_carrier(on);
    EXPECT_EQ((port_in(com1 + 6) & 0x80) != 0, on);
  }
}

TEST(uart, transmitted_bytes_reach_the_line) {
  test_machine m;
  ASSERT_TRUE(port_in(com1 + 5) & 0x20);
  port_out(com1, 'K');
  EXPECT_EQ(m.line(1).sent(), bytes_of("K"));
}

// The 16550's FIFO control: bit 0 turns the FIFOs on (IIR bits 6 and 7 tell
// it), and only in a write with it set do bits 1 and 2 clear the receive and
// the transmit FIFO; a write with it clear turns both off and empties them.
// An 8250 has no FIFOs and takes no notice.
TEST(uart, the_fifo_control_acts_as_on_a_16550) {
  const struct {
    const char* label;
    bool is_8250;
    bool fifos_before;
    uint8_t fcr;
    bool transmit_cleared, receive_emptied, fifos_after;
  } rows[] = {
      {"off, clear transmit alone", false, false, 0x04, false, false, false},
      {"off, clear receive alone", false, false, 0x02, false, false, false},
      {"off, off again", false, false, 0x00, false, false, false},
      {"turned on", false, false, 0x01, false, false, true},
      {"turned on, transmit cleared", false, false, 0x05, true, false, true},
      {"turned on, receive cleared", false, false, 0x03, false, true, true},
      {"turned on, both cleared", false, false, 0x07, true, true, true},
      {"on, another trigger level", false, true, 0xC1, false, false, true},
      {"on, transmit cleared", false, true, 0x05, true, false, true},
      {"on, turned off", false, true, 0x00, true, true, false},
      {"on, clear transmit without bit 0", false, true, 0x04, true, true, false},
      {"8250, everything", true, false, 0x07, false, false, false},
      {"8250, turned off", true, true, 0x00, false, false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    test_machine m(false, r.is_8250);
    memory_line& line = m.line(1);
    if (r.fifos_before) port_out(com1 + 2, 0x01);
    port_out(com1, 'K');
    line.feed(std::vector<uint8_t>(20, 'A'));
    while (!(port_in(com1 + 5) & 0x01)) cpu_idle();
    const size_t clears_before = line.clears.size();
    port_out(com1 + 2, r.fcr);
    EXPECT_EQ(line.clears.size() > clears_before, r.transmit_cleared);
    int received = 0;
    for (; port_in(com1 + 5) & 0x01; ++received) port_in(com1);
    EXPECT_EQ(received, r.receive_emptied ? 20 - 16 : 20); // a receive FIFO holds 16
    EXPECT_EQ(port_in(com1 + 2) & 0xC0, r.fifos_after ? 0xC0 : 0x00);
  }
}

// A line the UART paces (a pty's): the writer runs at most a lead of a fifth
// of a second ahead of the wire, and uses it (so that, woken when the wire
// has nearly caught up, it waits a few times a second only); the wire never
// runs dry, so the bytes leave at the divisor's rate.
TEST(uart, a_paced_writer_keeps_the_divisor_s_rate_and_runs_a_fifth_of_a_second_ahead) {
  test_machine m(true);
  port_out(com1 + 3, 0x80); // 115200 bps: divisor 1
  port_out(com1, 0x01);
  port_out(com1 + 1, 0x00);
  port_out(com1 + 3, 0x03);
  const int64_t character_ns = 10 * 1000000000LL / 115200;
  const int64_t lead_ns = 200'000'000;
  const int64_t began = m.clock.now_ns();
  const int total = 20000;
  int64_t most_ahead_ns = 0, least_ahead_at_release_ns = lead_ns;
  for (int written = 0; written < total; ++written) {
    bool held = false;
    while (!(port_in(com1 + 5) & 0x20)) {
      held = true;
      cpu_idle();
    }
    // Where the wire stands: the bytes written so far, back to back from
    // the start, as the wire carries them.
    const int64_t ahead_ns = began + written * character_ns - m.clock.now_ns();
    most_ahead_ns = std::max(most_ahead_ns, ahead_ns);
    if (held) least_ahead_at_release_ns = std::min(least_ahead_at_release_ns, ahead_ns);
    port_out(com1, uint8_t(written));
  }
  const int64_t line_ns = total * character_ns;
  const int64_t elapsed = m.clock.now_ns() - began;
  EXPECT_EQ(m.line(1).sent().size(), size_t(total));
  EXPECT_LE(most_ahead_ns, lead_ns + character_ns);
  EXPECT_GE(most_ahead_ns, lead_ns - 2 * character_ns) << "the lead is used";
  EXPECT_GT(least_ahead_at_release_ns, 0) << "the wire ran dry";
  EXPECT_GE(elapsed, line_ns - lead_ns - character_ns);
}

// The transmitter reads as empty (LSR bit 6) only once the wire has carried
// the last byte written, and a writer that waits for it sleeps until then.
// A transmit clear drops only what the host was never handed: on a pty or a
// socket the rest has been taken by the far end already, and stays on the
// wire.
TEST(uart, the_transmitter_reads_empty_once_the_wire_has_carried_it_and_a_clear_leaves_what_the_host_took) {
  for (const bool clear : {false, true}) {
    SCOPED_TRACE(clear ? "cleared after the writes" : "no clear");
    test_machine m(true);
    port_out(com1 + 3, 0x80); // 9600 bps: divisor 12
    port_out(com1, 12);
    port_out(com1 + 1, 0x00);
    port_out(com1 + 3, 0x03);
    port_out(com1 + 2, 0x01); // FIFOs on
    const int64_t character_ns = 10 * 1000000000LL / 9600;
    const int64_t began = m.clock.now_ns();
    for (int i = 0; i < 20; ++i) {
      while (!(port_in(com1 + 5) & 0x20)) cpu_idle();
      port_out(com1, uint8_t('a' + i));
    }
    EXPECT_FALSE(port_in(com1 + 5) & 0x40);
    if (clear) port_out(com1 + 2, 0x05);
    while (!(port_in(com1 + 5) & 0x40)) cpu_idle();
    const int64_t waited = m.clock.now_ns() - began;
    EXPECT_GE(waited, 20 * character_ns);
    EXPECT_LE(waited, 20 * character_ns + character_ns);
    EXPECT_EQ(m.line(1).sent().size(), 20u);
  }
}

// Timer channel 2 in mode 0 is a one-shot: its output (port 61h bit 5)
// falls when the count is loaded and rises once it has run out, and a
// halted processor is woken then, not at the next tick edge.
TEST(speaker, timer_channel_two_as_a_one_shot_wakes_the_processor_when_its_count_runs_out) {
  test_machine m;
  port_out(0x61, uint8_t((port_in(0x61) & ~3) | 1)); // gate on, speaker off
  const int64_t began = m.clock.now_ns();
  port_out(0x43, 0xB0);
  port_out(0x42, uint8_t(5966 & 0xFF)); // 5 ms
  EXPECT_TRUE(port_in(0x61) & 0x20) << "not started before the high byte";
  port_out(0x42, uint8_t(5966 >> 8));
  EXPECT_FALSE(port_in(0x61) & 0x20);
  while (!(port_in(0x61) & 0x20)) cpu_idle();
  const int64_t waited = m.clock.now_ns() - began;
  EXPECT_GE(waited, 4'999'000);
  EXPECT_LE(waited, 5'100'000);
}

// Bytes that are there are taken at the next instruction boundary, one
// handler run each, on the program's own thread, never one inside another.
TEST_F(interrupt_path, handler_entered_once_per_received_byte_at_the_next_boundary) {
  const struct {
    const char* name;
    void (*boundary)();
  } boundaries[] = {
      {"a port access", [] { port_in(com1 + 7); }},
      {"interrupts on", [] {
         interrupts_off();
         interrupts_on();
       }},
      {"an idle step", [] { cpu_idle(); }},
  };
  for (const auto& b : boundaries) {
    SCOPED_TRACE(b.name);
    handler_entries = bytes_taken = 0;
    m.line(1).feed(bytes_of("abc"));
    const int64_t fed = m.clock.now_ns();
    b.boundary();
    EXPECT_EQ(bytes_taken, 3);
    EXPECT_EQ(handler_entries, 3);
    EXPECT_EQ(m.clock.now_ns(), fed) << "delivered before time moved";
  }
  EXPECT_EQ(deepest, 1);
}

struct gate_case {
  const char* name;
  uint8_t ier, mcr;
  bool masked;
};

class interrupt_gate : public ::testing::TestWithParam<gate_case> {};

TEST_P(interrupt_gate, holds_the_interrupt_back_until_opened) {
  test_machine m;
  handler_entries = bytes_taken = 0;
  m.line(1);
  set_vector(0x0C, counting_handler);
  const gate_case& c = GetParam();
  port_out(com1 + 1, c.ier);
  port_out(com1 + 4, c.mcr);
  port_out(0x21, c.masked ? uint8_t(port_in(0x21) | 0x10) : uint8_t(port_in(0x21) & 0xEF));
  m.line(1).feed(bytes_of("x"));
  idle_for(3);
  EXPECT_EQ(handler_entries, 0);
  EXPECT_TRUE(port_in(com1 + 5) & 1) << "the byte waits in the UART";
  port_out(com1 + 1, 0x01);
  port_out(com1 + 4, 0x0B);
  port_out(0x21, uint8_t(port_in(0x21) & 0xEF));
  EXPECT_EQ(bytes_taken, 1);
}

INSTANTIATE_TEST_SUITE_P(gates, interrupt_gate,
                         ::testing::Values(gate_case{"ier", 0x00, 0x0B, false},
                                           gate_case{"out2", 0x01, 0x03, false},
                                           gate_case{"mask", 0x01, 0x0B, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(interrupt_path, never_entered_while_interrupts_are_off) {
  interrupts_off();
  m.line(1).feed(bytes_of("z"));
  port_in(com1 + 5);
  idle_for(3);
  EXPECT_EQ(handler_entries, 0);
  interrupts_on();
  EXPECT_EQ(bytes_taken, 1);
}

// An interrupt pending when the program closes the gate (as the serial
// driver's close does, with interrupts off) is not delivered, and leaves no
// IRQ in service to hold back the next one.
TEST_F(interrupt_path, closed_while_pending_is_never_delivered) {
  interrupts_off();
  m.line(1).feed(bytes_of("z"));
  ASSERT_TRUE(port_in(com1 + 5) & 1); // in the receive buffer
  port_out(com1 + 1, 0x00);                      // IER off
  port_out(0x21, uint8_t(port_in(0x21) | 0x10)); // IRQ 4 masked
  interrupts_on();
  idle_for(3);
  EXPECT_EQ(handler_entries, 0);
  EXPECT_EQ(port_in(0x20) & 0x10, 0); // nothing in service
  port_out(com1 + 1, 0x01);
  port_out(0x21, uint8_t(port_in(0x21) & 0xEF));
  EXPECT_EQ(bytes_taken, 1);
}

namespace {
void lazy_handler() { // reads nothing for its first two entries
  if (++lazy_entries > 2) port_in(com1);
  port_out(0x20, 0x20);
}
void silent_handler() { ++lazy_entries; } // no end-of-interrupt
} // namespace

TEST_F(interrupt_path, handler_that_leaves_data_unread_is_entered_again) {
  set_vector(0x0C, lazy_handler);
  m.line(1).feed(bytes_of("q"));
  idle_for(3);
  EXPECT_EQ(lazy_entries, 3);
}

TEST_F(interrupt_path, no_new_interrupt_before_end_of_interrupt) {
  set_vector(0x0C, silent_handler);
  m.line(1).feed(bytes_of("q"));
  idle_for(3);
  EXPECT_EQ(lazy_entries, 1);
  port_out(0x20, 0x20);
  EXPECT_EQ(lazy_entries, 2);
}

// Time moves only when the program idles and nothing is due: a byte due
// later stops the clock at its moment, not at the tick edge after it.
TEST_F(interrupt_path, an_idle_step_moves_time_to_the_next_input_and_no_further) {
  const int64_t due = m.clock.now_ns() + tick_ns / 3;
  m.line(1).feed_at(due, bytes_of("d"));
  cpu_idle();
  EXPECT_EQ(m.clock.now_ns(), due);
  EXPECT_EQ(bytes_taken, 1);
}

TEST(tick_clock, counts_bios_ticks_and_crosses_midnight) {
  test_machine m;
  m.clock.set_day_start(86400LL * 1000000000LL - 3 * tick_ns); // three ticks before midnight
  uint32_t before = tick_count();
  EXPECT_EQ(before, 1573037u); // a day holds 1573040 ticks (0x1800B0), as the BIOS counts them
  m.clock.advance_ticks(4);
  EXPECT_LE(tick_count(), 1u);
}

// A daylight-saving change or a step of the wall clock: the count goes on
// from where it was, by the monotonic clock alone.
TEST(tick_clock, a_step_of_the_wall_clock_moves_no_tick) {
  constexpr int64_t hour_ns = 3600LL * 1000000000LL;
  for (int64_t step : {hour_ns, -hour_ns, 11 * hour_ns}) {
    test_machine m;
    uint32_t before = tick_count();
    m.clock.set_day_start(12 * hour_ns + step);
    EXPECT_EQ(tick_count(), before) << step;
    m.clock.advance_ticks(5);
    EXPECT_EQ(tick_count(), before + 5) << step;
  }
}

TEST(tick_clock, the_time_of_day_is_read_afresh_at_each_boot) {
  {
    test_machine m;
    tick_count();
  }
  test_machine m;
  m.clock.set_day_start(0);
  EXPECT_EQ(tick_count(), 0u);
}

TEST(tick_clock, idle_moves_a_controlled_clock_to_the_next_tick_edge) {
  test_machine m;
  uint32_t start = tick_count();
  for (int i = 0; i < 270; ++i) {
    uint32_t t = tick_count();
    while (tick_count() == t) cpu_idle();
  }
  EXPECT_EQ(tick_count() - start, 270u);
}

TEST(speaker, programs_timer_channel_two) {
  test_machine m;
  port_out(0x43, 0xB6);
  port_out(0x42, 0x4C);
  port_out(0x42, 0x05);
  EXPECT_EQ(port_in(0x42), 0x4C);
  port_out(0x61, uint8_t(port_in(0x61) | 3));
  EXPECT_EQ(port_in(0x61) & 3, 3);
}

namespace {
// A line on the host's real clock that counts how often it is read.
struct counted_line : memory_line {
  int reads = 0;
  size_t read_some(uint8_t* buffer, size_t n) override {
    ++reads;
    return memory_line::read_some(buffer, n);
  }
};
} // namespace

// A program that never idles still hears its line: the host is looked at
// between its instructions, but no more often than once per millisecond of
// its time, so a port access costs no system call.
TEST(host_looks, a_busy_program_hears_its_line_and_looks_at_most_once_a_millisecond) {
  counted_line* line = nullptr;
  machine_config config; // the real clock
  config.keyboard_without_terminal = true;
  config.wire = [&line](int, std::string&) -> std::unique_ptr<host_line> {
    auto made = std::make_unique<counted_line>();
    line = made.get();
    return made;
  };
  machine_boot(std::move(config));
  handler_entries = bytes_taken = 0;
  port_in(com1 + 7); // wired
  set_vector(0x0C, counting_handler);
  port_out(com1 + 1, 0x01);
  port_out(com1 + 4, 0x0B);
  port_out(0x21, uint8_t(port_in(0x21) & 0xEF));
  line->feed(bytes_of("busy"));
  const int reads_before = line->reads;
  const auto began = std::chrono::steady_clock::now();
  long accesses = 0;
  while (bytes_taken < 4 && std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
    port_in(com1 + 7); // busy, never idle
    ++accesses;
  }
  for (int i = 0; i < 100000; ++i) port_in(com1 + 7);
  accesses += 100000;
  const auto elapsed_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  EXPECT_EQ(bytes_taken, 4);
  EXPECT_LE(line->reads - reads_before, elapsed_ms + 2) << accesses << " accesses in " << elapsed_ms << " ms";
  machine_shutdown();
}
