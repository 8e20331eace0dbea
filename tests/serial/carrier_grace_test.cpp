// A carrier that comes back within read_byte's grace wait goes unnoticed.
#include <gtest/gtest.h>

#include <memory>

#include "platform/machine.h"
#include "serial_test_helpers.h"
#include "tests/support/memory_line.h"

namespace {

// A line whose carrier returns at a set moment of the fake clock.  Until the
// virtual PC has seen it return, that moment counts as an input event, so the
// idling processor stops the clock there instead of jumping past it.
class carrier_returning_line : public memory_line {
 public:
  explicit carrier_returning_line(fake_clock& clock) : clock_(clock) {}
  std::atomic<int64_t> back_at_ns{-1};

  bool carrier() override {
    const int64_t back = back_at_ns.load();
    if (back >= 0 && clock_.now_ns() >= back) {
      seen_back_ = true;
      return true;
    }
    return memory_line::carrier();
  }
  int64_t next_input_ns() override {
    const int64_t back = back_at_ns.load();
    if (back >= 0 && !seen_back_) return back;
    return memory_line::next_input_ns();
  }

 private:
  fake_clock& clock_;
  std::atomic<bool> seen_back_{false};
};

struct machine_with_com1 {
  fake_clock clock;
  carrier_returning_line* com1 = nullptr;
  machine_with_com1() {
    machine_config config;
    config.clock = &clock;
    config.wire = [this](int com_number, std::string&) -> std::unique_ptr<host_line> {
      if (com_number != 1) return std::make_unique<memory_line>();
      auto line = std::make_unique<carrier_returning_line>(clock);
      com1 = line.get();
      return line;
    };
    machine_boot(std::move(config));
    serial_reset(); // a fresh run's ring, whatever ran before in this process
  }
  ~machine_with_com1() { machine_shutdown(); }
};

} // namespace

TEST(CarrierGrace, CarrierBackWithinTheGraceWaitsForTheDeadline) {
  machine_with_com1 m;
  open_line_on(0);
  m.com1->set_carrier(false);
  while (carrier_present()) cpu_idle();
  go_to_tick_edge();
  const int64_t start = m.clock.now_ns();
  m.com1->back_at_ns = start + tick_ns / 2;
  ASSERT_EQ(read_byte(10), -1);
  EXPECT_NEAR(tick_periods(m.clock.now_ns() - start), 10.0, tick_slack);
  EXPECT_TRUE(carrier_present());
}
