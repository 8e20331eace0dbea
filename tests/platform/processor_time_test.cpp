// The processor's own time on the host's clock: a retrace wait or a delay
// loop runs ahead of the host, and the lead is slept off in one piece when
// something outside the processor could tell, or a frame at a time while a
// terminal shows the screen; with nobody watching, the retrace costs nothing.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host_terminal.h"
#include "platform/machine.h"
#include "platform/machine_internal.h"
#include "platform/ports.h"
#include "platform/processor_time.h"

namespace {

class unseen_terminal : public host_terminal {
 public:
  void start() override {}
  void refresh() override {}
  void bell() override {}
  void stop() override {}
};

struct host_clock_machine {
  explicit host_clock_machine(bool watched) {
    machine_config config;
    if (watched) config.terminal = std::make_unique<unseen_terminal>();
    machine_boot(std::move(config));
  }
  ~host_clock_machine() { machine_shutdown(); }
};

int64_t host_now() { return real_host_clock().now_ns(); }

constexpr uint16_t crt_status = 0x3DA;
constexpr int64_t half_period_ns = 60000;

// One wait for the start of a retrace as the screen code makes it; the
// number of status reads it took.
int wait_for_retrace() {
  int reads = 1;
  while (port_in(crt_status) & 1) ++reads;
  ++reads;
  while (!(port_in(crt_status) & 1)) ++reads;
  return reads;
}

} // namespace

TEST(processor_time, present_lead_and_moves) {
  processor_time p;
  EXPECT_EQ(p.now(500), 500); // not started: the host's time
  p.spend(500, 100);
  EXPECT_EQ(p.now(550), 600);
  EXPECT_EQ(p.lead(550), 50);
  EXPECT_EQ(p.lead(700), 0);
  p.spend(700, 10); // the host went past it: spent from the host's present
  EXPECT_EQ(p.now(700), 710);
  p.move_to(700, 705); // never back
  EXPECT_EQ(p.now(700), 710);
  p.move_to(700, 900);
  EXPECT_EQ(p.lead(800), 100);
}

TEST(processor_time, unwatched_retrace_waits_end_at_once_and_build_no_lead) {
  host_clock_machine m(false);
  for (int i = 0; i < 5000; ++i) ASSERT_LE(wait_for_retrace(), 3) << i;
  EXPECT_EQ(processor_lead_ns(), 0);
}

TEST(processor_time, watched_retrace_waits_keep_the_signal_s_pace_a_frame_at_a_time) {
  host_clock_machine m(true);
  wait_for_retrace();
  const int64_t start = processor_now_ns();
  const int waits = 1000;
  for (int i = 0; i < waits; ++i) {
    wait_for_retrace();
    ASSERT_LE(processor_lead_ns(), watched_lead_ns + half_period_ns) << i;
  }
  // Each wait is a whole period of the signal, and the host has lived it.
  EXPECT_GE(processor_now_ns() - start, waits * 2 * half_period_ns);
  EXPECT_GE(host_now() - start, waits * 2 * half_period_ns - watched_lead_ns - half_period_ns);
}

TEST(processor_time, spent_time_is_slept_off_before_a_device_is_touched) {
  host_clock_machine m(false);
  const int64_t start = host_now();
  processor_spend(150'000'000);
  EXPECT_GT(processor_lead_ns(), 0);
  port_in(0x61);
  EXPECT_EQ(processor_lead_ns(), 0);
  EXPECT_GE(host_now() - start, 150'000'000);
}
