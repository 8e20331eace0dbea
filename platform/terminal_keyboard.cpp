/*
 * Bytes from the terminal pass through the decoder and come out as key codes for keyboard_push.
 * Since a lone ESC looks like the start of a sequence, decision_ms says when to call decide, which
 * settles it. Once end has run, these calls do nothing more.
 */
#include "platform/terminal_keyboard.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/host_terminal.h"

namespace {

void deliver(std::vector<uint16_t>& keys) {
  for (const uint16_t key : keys) keyboard_push(key);
  keys.clear();
}

} // namespace

int64_t keyboard_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void terminal_keyboard::read() {
  if (ended_) return;
  uint8_t bytes[256];
  const ssize_t got = ::read(fd_, bytes, sizeof bytes);
  // An interrupted or empty read is temporary and must not end the keyboard.
  if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
  if (got <= 0) return end(); // hang-up or error: the keyboard is gone
  std::vector<uint16_t> keys;
  const int64_t now = keyboard_now_ms();
  for (ssize_t i = 0; i < got; ++i) decode_key_byte(decoder_, bytes[i], now, keys);
  deliver(keys);
}

void terminal_keyboard::decide(int64_t now_ms) {
  if (ended_ || decode_key_wait_ms(decoder_, now_ms) < 0) return;
  std::vector<uint16_t> keys;
  decode_key_idle(decoder_, now_ms, keys);
  deliver(keys);
}

int64_t terminal_keyboard::decision_ms() const {
  if (ended_) return -1;
  const int64_t now = keyboard_now_ms();
  const int64_t wait = decode_key_wait_ms(decoder_, now);
  // One millisecond past the deadline, so the wait is over when decide runs.
  return wait < 0 ? -1 : now + wait + 1;
}

void terminal_keyboard::end() {
  ended_ = true;
  std::vector<uint16_t> keys;
  // Flushes a pending ESC as a key, delivered before the end of input is announced.
  decode_key_end(decoder_, keys);
  deliver(keys);
  keyboard_end_of_input();
}
