// The user's terminal behind the virtual PC: video memory shown at most 25
// times a second (and at once when the terminal is given back), the keyboard
// read as the virtual PC looks at the host, the bell written with the next
// picture.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/host_terminal.h"
#include "platform/progress_line.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminal_modes.h"
#include "platform/terminal_render.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int64_t frame_period_ns = 40'000'000;
// The bell rings at most this often; a tone's start in between is silent.
constexpr auto bell_spacing = std::chrono::milliseconds(250);

int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now().time_since_epoch()).count();
}

terminal_size size_of(int fd) {
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_row == 0 || window.ws_col == 0)
    return {video_rows, video_columns};
  return {window.ws_row, window.ws_col};
}

class tty_terminal final : public host_terminal {
 public:
  tty_terminal(int input_fd, int output_fd, bool one_line)
      : input_fd_(input_fd), output_fd_(output_fd), one_line_(one_line) {}
  ~tty_terminal() override { stop(); }

  void start() override {
    if (started_) return;
    started_ = true;
    if (!take_terminal(input_fd_, output_fd_, !one_line_)) {
      stopped_ = true;
      keyboard_end_of_input();
      return;
    }
    if (input_fd_ >= 0 && ::isatty(input_fd_)) keyboard_ = std::make_unique<terminal_keyboard>(input_fd_);
    else keyboard_end_of_input();
    draw();
  }

  int output_fd() const override { return output_fd_; }
  int input_fd() const override { return running() && keyboard_ ? keyboard_->fd() : -1; }

  void read_input() override {
    if (running() && keyboard_) keyboard_->read();
  }

  void keep_up() override {
    if (!running()) return;
    if (keyboard_) keyboard_->decide(keyboard_now_ms());
    if (steady_ns() >= next_draw_ns_ && (bell_pending_ || video_generation() != drawn_generation_)) draw();
  }

  int64_t next_wake_ns() override {
    if (!running()) return -1;
    int64_t wake = -1;
    if (bell_pending_ || video_generation() != drawn_generation_) wake = next_draw_ns_;
    if (keyboard_) {
      const int64_t decision = keyboard_->decision_ms();
      if (decision >= 0 && (wake < 0 || decision * 1000000 < wake)) wake = decision * 1000000;
    }
    return wake;
  }

  void refresh() override {
    if (running()) draw();
  }

  void bell() override {
    const auto now = clock_type::now();
    if (now - last_bell_ < bell_spacing) return;
    last_bell_ = now;
    bell_pending_ = true;
  }

  void stop() override {
    if (!running()) return;
    draw(); // the last picture, then the screen as it was
    stopped_ = true;
    give_back_terminal();
  }

 private:
  bool running() const { return started_ && !stopped_; }

  // Sends what changed, and a pending bell, in one write.
  void draw() {
    drawn_generation_ = video_generation();
    next_draw_ns_ = steady_ns() + frame_period_ns;
    if (one_line_) return draw_line();
    screen_image next;
    video_snapshot(next.cells);
    next.cursor = video_cursor();
    const terminal_size size = size_of(output_fd_);
    // After a resize the terminal may have moved or dropped what it showed.
    const bool known = drawn_ && size.rows == size_.rows && size.columns == size_.columns;
    frame_.clear();
    render_frame(known ? &shown_ : nullptr, next, size, frame_);
    if (bell_pending_) frame_ += '\a';
    bell_pending_ = false;
    if (frame_.empty()) return;
    if (!write_terminal(frame_)) {
      drawn_ = false; // what reached the terminal is unknown: draw it all next time
      return;
    }
    shown_ = next;
    size_ = size;
    drawn_ = true;
  }

  // The one-line display: the progress line rewritten in place when it
  // changes, padded over the longer one it replaces; a prompt for a key
  // goes on the line below, once, and the progress line stays as it was.
  void draw_line() {
    const int width = size_of(output_fd_).columns - 1;
    const std::string line = progress_line_text(progress_line_latest(), width);
    frame_.clear();
    if (!prompt_shown_ && line != line_shown_) {
      frame_ = "\r" + line;
      if (line.size() < line_shown_.size()) frame_.append(line_shown_.size() - line.size(), ' ');
    }
    std::string prompt = prompt_shown_ ? "" : progress_line_prompt_text();
    if (!prompt.empty()) {
      if (int(prompt.size()) > width) prompt.resize(size_t(std::max(width, 0)));
      frame_ += (line.empty() ? "\r" : "\r\n") + prompt;
    }
    if (bell_pending_) frame_ += '\a';
    bell_pending_ = false;
    if (frame_.empty() || !write_terminal(frame_)) return;
    if (!prompt_shown_) line_shown_ = line;
    if (!prompt.empty()) prompt_shown_ = true;
  }

  const int input_fd_;
  const int output_fd_;
  const bool one_line_;
  std::string line_shown_;
  bool prompt_shown_ = false;
  bool started_ = false;
  bool stopped_ = false;
  std::unique_ptr<terminal_keyboard> keyboard_;
  bool bell_pending_ = false;
  clock_type::time_point last_bell_{};
  int64_t next_draw_ns_ = 0;
  uint64_t drawn_generation_ = ~uint64_t(0);

  screen_image shown_{};
  terminal_size size_{};
  bool drawn_ = false;
  std::string frame_;
};

} // namespace

std::unique_ptr<host_terminal> open_host_terminal(int input_fd, int output_fd, bool one_line) {
  if (output_fd < 0 || !::isatty(output_fd)) return nullptr;
  const char* no_color = std::getenv("NO_COLOR");
  render_without_colour = no_color && *no_color; // see no-color.org: any non-empty value
  return std::make_unique<tty_terminal>(input_fd, output_fd, one_line);
}
