#include "platform/terminal_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/host_terminal.h"
#include "platform/terminal_keys.h"

namespace {

int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void deliver(std::vector<uint16_t>& keys) {
  for (const uint16_t key : keys) keyboard_push(key);
  keys.clear();
}

} // namespace

void read_keyboard(int input_fd, int wake_fd) {
  key_decoder decoder;
  std::vector<uint16_t> keys;
  for (;;) {
    // Wait for a byte; while an ESC is pending only until it can be decided.
    const int64_t wait = decode_key_wait_ms(decoder, now_ms());
    pollfd ready[2] = {{input_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    const int count = ::poll(ready, 2, wait < 0 ? -1 : static_cast<int>(wait) + 1);
    if (count < 0 && errno != EINTR) break;
    if (ready[1].revents != 0) return;
    if (count > 0 && ready[0].revents != 0) {
      uint8_t bytes[256];
      const ssize_t got = ::read(input_fd, bytes, sizeof bytes);
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (got <= 0) break; // hang-up or error: the keyboard is gone
      const int64_t now = now_ms();
      for (ssize_t i = 0; i < got; ++i) decode_key_byte(decoder, bytes[i], now, keys);
    } else {
      decode_key_idle(decoder, now_ms(), keys);
    }
    deliver(keys);
  }
  decode_key_end(decoder, keys);
  deliver(keys);
  keyboard_end_of_input();
}
