// A keyboard for tests on the controlled clock: it types the keys a test
// scripts, each at its moment of the clock, and draws nothing.  Installed as
// the virtual PC's terminal, it makes an idle machine stop the clock at the
// next key's moment, so that a key "typed in the middle of a wait" comes
// exactly then, on the program's own thread.
#pragma once
#include <cstdint>
#include <map>

#include "platform/host_clock.h"
#include "platform/host_terminal.h"

class scripted_keys : public host_terminal {
 public:
  explicit scripted_keys(host_clock& clock) : clock_(clock) {}
  void start() override {}
  void refresh() override {}
  void bell() override {}
  void stop() override {}
  void keep_up() override;
  int64_t next_wake_ns() override { return due_.empty() ? -1 : due_.begin()->first; }
  void press_at(int64_t due_ns, uint16_t key) { due_.emplace(due_ns, key); }

 private:
  host_clock& clock_;
  std::multimap<int64_t, uint16_t> due_;
};
