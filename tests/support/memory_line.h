// An in-memory host line for tests: the test (or a scripted peer) feeds the
// bytes that the program receives and reads what it sent.  Faults: dropped or
// corrupted bytes, carrier off, the line cut.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <vector>

#include "platform/host_line.h"

class memory_line : public host_line {
 public:
  // --- the peer's side -------------------------------------------------
  // Bytes for the program to receive, due now or at a monotonic time of the
  // machine's clock (see fake_clock).
  void feed(const std::vector<uint8_t>& bytes);
  void feed_at(int64_t due_ns, const std::vector<uint8_t>& bytes);
  // Everything the program has sent, and what it sent since the last take.
  std::vector<uint8_t> sent();
  std::vector<uint8_t> take_sent();
  void set_carrier(bool on);
  // Cut the line: carrier off, nothing more arrives, writes are lost.
  void cut();
  // How much had been sent at each clear of the transmitter (discard_unsent).
  std::vector<size_t> clears;
  // A peer that stops reading but keeps the line: the host's queue stays full.
  bool stopped_reading = false;
  // Called on the program's thread for each byte it sends (a scripted peer
  // answers by calling feed from here).
  std::function<void(uint8_t)> on_sent;
  // Faults applied to bytes the program sends, reproducible from the seed.
  void set_faults(double drop_rate, double corrupt_rate, uint32_t seed = 1);
  line_format format_now();
  bool dtr();
  bool rts();
  // Starting format, as a host device would report it.
  line_format starting_format{9600, 8, 'N', 1};
  // Let the UART pace this line at its divisor's speed (as a pty is paced),
  // so that every byte written costs time on the controlled clock.  Read
  // when the port is wired.
  bool paced_by_uart = false;

  // --- host_line -------------------------------------------------------
  size_t read_some(uint8_t* buffer, size_t n) override;
  void write(const uint8_t* bytes, size_t n) override;
  line_format initial_format() override { return starting_format; }
  void set_format(const line_format& format) override;
  void set_modem_lines(bool dtr, bool rts) override;
  bool carrier() override;
  bool paced_by_host() override { return !paced_by_uart; }
  size_t output_pending() override { return stopped_reading ? 4096 : 0; }
  void discard_unsent() override { clears.push_back(sent_.size()); }
  void restore() override {}
  bool has_input() override;
  int64_t next_input_ns() override;

 private:
  struct timed_byte {
    int64_t due_ns;
    uint8_t value;
  };
  std::deque<timed_byte> input_;
  std::vector<uint8_t> sent_;
  size_t taken_ = 0;
  bool carrier_ = true;
  bool cut_ = false;
  bool dtr_ = false, rts_ = false;
  line_format format_{9600, 8, 'N', 1};
  double drop_rate_ = 0, corrupt_rate_ = 0;
  std::mt19937 random_{1};
};
