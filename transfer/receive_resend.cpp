// request_resend: b_nak with the end of the last good block until the sender
// answers with b_return; the partial block is then dropped and the data is
// expected again from there.
#include "link/frames.h"
#include "platform/keyboard.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"
#include "transfer/receive_state.h"

namespace receiving {
namespace {

constexpr int nak_attempts = 6;
constexpr int16_t nak_limit = 50; // since the last block that brought data
constexpr uint32_t return_ticks = 54;

// One attempt's wait.  The sender still has data and frames on their way
// when the b_nak reaches it; they are passed over within the same 54 ticks,
// so that one bad block draws one b_nak.
bool wait_for_return() {
  uint32_t start = tick_count();
  for (;;) {
    const uint32_t waited = ticks_since(start);
    if (waited >= return_ticks) return false;
    const int16_t r = receive_frame(int16_t(return_ticks - waited), 0);
    if (r == b_return) return true;
    if (r == -1 && escape_waiting()) return false; // the user gives up
  }
}

} // namespace

bool resend_budget_left() { return nak_total < nak_limit; }

flow request_resend() {
  // A paused sender takes a b_nak as a fault: release it first.
  if (xoff_sent.load()) {
    release_pause();
    send_xon();
  }
  for (int attempts = 0; attempts < nak_attempts; ++attempts) {
    if (++nak_total > nak_limit) return fail_receive("Too much errors");
    // Set for every b_nak: a frame of that kind from the other side, passed
    // over in the wait, lands in the same buffer.
    set_nak_offset(file_offset);
    forget_replay(); // dropped with the rest of the input, as the b_nak drops it
    send_frame(b_nak); // counts the error itself
    if (wait_for_return()) {
      // return_offset is not looked at: the data comes again from nak_offset.
      block_len = 0;
      running_crc = 0;
      data_again_from_offset();
      return flow::go_on;
    }
    if (const flow step = key_test(); step != flow::go_on) return step;
    count_error();
  }
  return fail_receive("Consecutive Naks without return");
}

} // namespace receiving
