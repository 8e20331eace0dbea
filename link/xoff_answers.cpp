// The main line's answers to the bytes the receive interrupt dropped while
// the sender was paused: b_xoff frames, sent between frames and while
// read_byte waits.
#include "link/frames.h"
#include "serial/serial_line.h"
#include "serial/ticks.h"

namespace {

// The least gap between two b_xoff frames answering bytes of one pause.
constexpr uint32_t xoff_answer_gap = 4;

// Whether this pause has had its first answer, and when the last one went.
bool answered_in_this_pause = false;
uint32_t last_answer = 0;

} // namespace

// While paused the sender still has bytes in flight: each one that arrives
// is answered, but a b_xoff takes eight byte-times on the line, so answering
// every byte would draw a storm of them.  The first byte after the pause
// began is answered at once, then at most one b_xoff goes out per 4 ticks
// while bytes keep arriving; the requests in between are answered together.
void serve_xoff_requests() {
  if (!xoff_sent.load()) answered_in_this_pause = false;
  if (xoff_requests.load() == 0) return;
  if (answered_in_this_pause && ticks_since(last_answer) < xoff_answer_gap) return;
  xoff_requests.store(0);
  answered_in_this_pause = true;
  last_answer = tick_count();
  send_frame(b_xoff);
}

void xoff_answers_reset() {
  answered_in_this_pause = false;
  last_answer = 0;
}
