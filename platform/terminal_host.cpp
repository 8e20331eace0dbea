// The user's terminal behind the virtual PC: a drawing thread that shows
// video memory about 25 times a second, a keyboard thread, the bell.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/host_terminal.h"
#include "platform/progress_line.h"
#include "platform/terminal_keyboard.h"
#include "platform/terminal_modes.h"
#include "platform/terminal_render.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr auto frame_period = std::chrono::milliseconds(40);
// The bell rings at most this often; a tone's start in between is silent.
constexpr auto bell_spacing = std::chrono::milliseconds(250);

terminal_size size_of(int fd) {
  winsize window{};
  if (::ioctl(fd, TIOCGWINSZ, &window) != 0 || window.ws_row == 0 || window.ws_col == 0)
    return {video_rows, video_columns};
  return {window.ws_row, window.ws_col};
}

// Stops a thread from any thread, the thread itself included (a fatal error
// raised while it runs): that one is left to finish on its own.
void finish(std::thread& thread) {
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

class tty_terminal final : public host_terminal {
 public:
  tty_terminal(int input_fd, int output_fd, bool one_line)
      : input_fd_(input_fd), output_fd_(output_fd), one_line_(one_line) {}
  ~tty_terminal() override { stop(); }

  void start() override {
    if (started_.exchange(true)) return;
    if (!take_terminal(input_fd_, output_fd_, !one_line_)) {
      stopped_ = true;
      keyboard_end_of_input();
      return;
    }
    const bool keyboard = input_fd_ >= 0 && ::isatty(input_fd_);
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
    if (keyboard && wake_pipe_[0] >= 0) {
      reader_ = std::thread(read_keyboard, input_fd_, wake_pipe_[0]);
    } else {
      keyboard_end_of_input();
    }
    drawer_ = std::thread([this] { draw_steadily(); });
  }

  int output_fd() const override { return output_fd_; }

  void refresh() override {
    if (!started_ || stopped_) return;
    draw();
  }

  void bell() override {
    const auto now = clock_type::now();
    {
      std::lock_guard lock(wake_mutex_);
      if (now - last_bell_ < bell_spacing) return;
      last_bell_ = now;
      bell_pending_ = true;
    }
    // The drawing thread writes it, so the caller never waits on the terminal.
    wake_.notify_one();
  }

  void stop() override {
    if (!started_ || stopped_.exchange(true)) return;
    {
      std::lock_guard lock(wake_mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (wake_pipe_[1] >= 0) {
      const char wake = 1;
      [[maybe_unused]] const ssize_t ignored = ::write(wake_pipe_[1], &wake, 1);
    }
    const bool joined = std::this_thread::get_id() != drawer_.get_id() &&
                        std::this_thread::get_id() != reader_.get_id();
    finish(drawer_);
    finish(reader_);
    draw(); // the last picture, then the screen as it was
    give_back_terminal();
    if (joined) {
      for (int& fd : wake_pipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
    }
  }

 private:
  void draw_steadily() {
    for (;;) {
      draw();
      std::unique_lock lock(wake_mutex_);
      wake_.wait_for(lock, frame_period, [this] { return stopping_ || bell_pending_; });
      if (stopping_) return;
    }
  }

  // Takes the picture outside the lock (it waits for the virtual PC's video
  // lock), then sends what changed, and a pending bell, in one write.
  void draw() {
    if (one_line_) return draw_line();
    screen_image next;
    video_snapshot(next.cells);
    next.cursor = video_cursor();
    std::lock_guard lock(draw_mutex_);
    const terminal_size size = size_of(output_fd_);
    // After a resize the terminal may have moved or dropped what it showed.
    const bool known = drawn_ && size.rows == size_.rows && size.columns == size_.columns;
    frame_.clear();
    render_frame(known ? &shown_ : nullptr, next, size, frame_);
    {
      std::lock_guard wake_lock(wake_mutex_);
      if (bell_pending_) frame_ += '\a';
      bell_pending_ = false;
    }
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
    std::lock_guard lock(draw_mutex_);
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
    {
      std::lock_guard wake_lock(wake_mutex_);
      if (bell_pending_) frame_ += '\a';
      bell_pending_ = false;
    }
    if (frame_.empty() || !write_terminal(frame_)) return;
    if (!prompt_shown_) line_shown_ = line;
    if (!prompt.empty()) prompt_shown_ = true;
  }

  const int input_fd_;
  const int output_fd_;
  const bool one_line_;
  std::string line_shown_;
  bool prompt_shown_ = false;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  int wake_pipe_[2] = {-1, -1};
  std::thread drawer_;
  std::thread reader_;

  std::mutex wake_mutex_; // guards stopping_, bell_pending_, last_bell_
  std::condition_variable wake_;
  bool stopping_ = false;
  bool bell_pending_ = false;
  clock_type::time_point last_bell_{};

  std::mutex draw_mutex_; // guards what the terminal shows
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
