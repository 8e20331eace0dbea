// The telnet side of a line.  Reading runs a small machine over the bytes
// that arrive:
//
//   data --IAC--> command --IAC--> data (one 0xFF of data)
//                         --WILL/WONT/DO/DONT--> option --byte--> data (answered)
//                         --SB--> sub --IAC--> sub_iac --SE--> data
//                         --other--> data (NOP, GA, DM, AYT...: dropped)
//
// Options follow the rule that only a change of state is answered, so two
// sides never answer each other for ever: an offer this side made is not
// answered again when the peer agrees, and a refusal of an option that is
// off already is not repeated.  A peer that asks for ever is answered a
// bounded number of times: each option it may not have is refused once, the
// two it may have are answered a few times each; so a caller that floods
// requests and reads nothing adds little to what waits for it, and what this
// side sends meanwhile is held and lost like any line's that takes nothing.
// What arrives before binary mode is agreed is kept for the first reads, up
// to a few KiB: a caller that sends more without answering speaks no telnet.
#include "platform/line_telnet.h"

#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t iac = 255, dont = 254, do_ = 253, wont = 252, will = 251, sb = 250, se = 240;
constexpr uint8_t opt_binary = 0, opt_sga = 3;
constexpr uint8_t cr = 13, nul = 0;
// A caller may be a program still starting up (its line opens after its
// form is up), so the wait is generous.
constexpr auto negotiation_bound = std::chrono::seconds(30);
constexpr int max_asks_again = 3;
constexpr size_t early_data_bound = 4096;
constexpr auto command_flood_pause = std::chrono::milliseconds(1);
// Answers to one side's requests about one option: binary mode and
// go-aheads may be switched a few times (a server leaves binary mode until
// its program has set its terminal raw), everything else is refused once.
constexpr uint8_t answers_to_wanted = 8, answers_to_unwanted = 1;

// One side's state of one option we want on.
struct wanted_option {
  bool on = false;
  bool asked = false; // an offer of ours waits for its answer
};

class telnet_line final : public host_line {
 public:
  telnet_line(std::unique_ptr<host_line> inner, bool assume_binary) : inner_(std::move(inner)) {
    if (assume_binary) us_binary_.on = him_binary_.on = true;
  }
  ~telnet_line() override { restore(); }

  // Our offers: WILL and DO for binary mode and suppressed go-aheads.
  void offer() {
    std::vector<uint8_t> out;
    ask(out, will, opt_binary, us_binary_);
    ask(out, do_, opt_binary, him_binary_);
    ask(out, will, opt_sga, us_sga_);
    ask(out, do_, opt_sga, him_sga_);
    send_raw(out);
  }

  bool binary_both_ways() const { return us_binary_.on && him_binary_.on && !binary_asked(); }
  bool binary_asked() const { return us_binary_.asked || him_binary_.asked; }
  bool refused() const { return refused_; }

  // Reads and takes commands until binary mode stands or was refused; data
  // arriving meanwhile is kept for the first reads.
  bool negotiate(std::string& error, const std::string& where) {
    const auto deadline = std::chrono::steady_clock::now() + negotiation_bound;
    uint8_t raw[512];
    while (!refused_ && !binary_both_ways()) {
      if (std::chrono::steady_clock::now() > deadline) {
        error = where + ": no telnet answer to binary mode (is it a telnet server? tcp: is the raw line)";
        return false;
      }
      if (!inner_->carrier()) {
        error = where + ": the telnet peer hung up while agreeing on binary mode";
        return false;
      }
      if (line_wait_interrupted()) { // a signal or ESC ends the wait at once
        error = "interrupted";
        return false;
      }
      wait_for_input(100);
      const size_t got = inner_->read_some(raw, sizeof raw);
      take(raw, got, early_data_);
      if (early_data_.size() > early_data_bound) {
        error = where + ": the peer does not speak binary telnet: it sent " + std::to_string(early_data_.size()) +
                " bytes of data without agreeing to binary mode (tcp: is the raw line)";
        return false;
      }
    }
    if (refused_) {
      error = where + ": the telnet peer refuses binary mode, so bytes 0xFF and CR would not cross unchanged";
      return false;
    }
    return true;
  }

  size_t read_some(uint8_t* buffer, size_t n) override {
    if (!early_data_.empty()) {
      const size_t k = std::min(n, early_data_.size());
      std::memcpy(buffer, early_data_.data(), k);
      early_data_.erase(early_data_.begin(), early_data_.begin() + long(k));
      return k;
    }
    uint8_t raw[4096];
    const size_t got = inner_->read_some(raw, std::min(n, sizeof raw));
    std::vector<uint8_t>& out = read_out_;
    out.clear();
    take(raw, got, out);
    if (!out.empty()) std::memcpy(buffer, out.data(), out.size());
    only_commands_ = got > 0 && out.empty();
    if (only_commands_) commands_pause_until_ = std::chrono::steady_clock::now() + command_flood_pause;
    return out.size();
  }

  // Input that was all commands reads as nothing, and more is there at
  // once: a peer that floods commands would have the program look at the
  // line again and again without a pause.  It is not waited on for a moment.
  int wait_fd() override {
    if (only_commands_) {
      if (std::chrono::steady_clock::now() < commands_pause_until_) return -1;
      only_commands_ = false;
    }
    return inner_->wait_fd();
  }
  bool has_input() override { return !early_data_.empty() || inner_->has_input(); }
  int64_t next_input_ns() override { return inner_->next_input_ns(); }

  void write(const uint8_t* bytes, size_t n) override {
    std::vector<uint8_t> out;
    out.reserve(n + n / 64 + 4);
    for (size_t i = 0; i < n; ++i) {
      out.push_back(bytes[i]);
      if (bytes[i] == iac) out.push_back(iac);
    }
    send_raw(out);
  }

  line_format initial_format() override { return inner_->initial_format(); }
  void set_format(const line_format& format) override { inner_->set_format(format); }
  void set_modem_lines(bool dtr, bool rts) override { inner_->set_modem_lines(dtr, rts); }
  // A peer that leaves binary mode would change the bytes: the line is down.
  bool carrier() override { return !refused_ && inner_->carrier(); }
  bool paced_by_host() override { return inner_->paced_by_host(); }
  size_t output_pending() override { return inner_->output_pending(); }
  void discard_unsent() override { inner_->discard_unsent(); }
  // The telnet server's buffers and the pty behind it hold what we hand over
  // out of our sight and out of a pause's reach: the default small queue.
  void restore() override { inner_->restore(); }
  std::string fault() override {
    return refused_ ? "the telnet peer refused binary mode, so bytes 0xFF and CR would not have crossed unchanged"
                    : "";
  }

 private:
  enum class state { data, command, option, sub, sub_iac };

  // Sent even for an option taken as on: a peer already in the mode does
  // not answer, one that is not turns it on or refuses.
  static void ask(std::vector<uint8_t>& out, uint8_t verb, uint8_t option, wanted_option& o) {
    o.asked = true;
    out.insert(out.end(), {iac, verb, option});
  }

  void send_raw(const std::vector<uint8_t>& out) {
    if (!out.empty()) inner_->write(out.data(), out.size());
  }

  // While the open waits for the peer's answers.
  void wait_for_input(int timeout_ms) {
    if (inner_->has_input()) return;
    pollfd p{inner_->wait_fd(), POLLIN, 0};
    if (p.fd >= 0) poll(&p, 1, timeout_ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a line scripted in memory
  }

  // The peer's WILL/WONT (about its side) or DO/DONT (about ours).
  void answer(uint8_t verb, uint8_t option, std::vector<uint8_t>& replies) {
    const bool about_him = verb == will || verb == wont;
    const bool wants_on = verb == will || verb == do_;
    wanted_option* o = nullptr;
    if (option == opt_binary) o = about_him ? &him_binary_ : &us_binary_;
    if (option == opt_sga) o = about_him ? &him_sga_ : &us_sga_;
    const uint8_t yes = about_him ? do_ : will, no = about_him ? dont : wont;
    uint8_t& answers = answers_[about_him][option];
    const auto reply = [&](uint8_t verb_back) {
      if (answers >= (o ? answers_to_wanted : answers_to_unwanted)) return;
      ++answers;
      replies.insert(replies.end(), {iac, verb_back, option});
    };
    if (!o) {
      // Everything else stays off; only an offer to turn it on is answered.
      if (wants_on) reply(no);
      return;
    }
    if (wants_on) {
      if (!o->on && !o->asked) reply(yes);
      o->on = true;
      o->asked = false;
      return;
    }
    // Turned off, or an offer of ours refused.
    const bool offer_refused = o->asked;
    if (o->on && !o->asked) reply(no);
    o->on = false;
    o->asked = false;
    // Without binary mode our bytes would be changed on the way, so a peer
    // that refuses it, or stops taking it, ends the line.  The peer's own
    // side may go out of it for a while (a telnet server does, until the
    // program behind it has set its terminal raw): what it sends then is
    // read as plain telnet text, CR NUL as CR.
    if (option == opt_binary && (offer_refused || !about_him)) refused_ = true;
    if (option == opt_binary && about_him && !offer_refused) ask_again_ = true;
  }

  void take(const uint8_t* raw, size_t n, std::vector<uint8_t>& data) {
    std::vector<uint8_t> replies;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = raw[i];
      switch (state_) {
        case state::data:
          if (b == iac) {
            state_ = state::command;
          } else {
            if (!(b == nul && last_was_cr_ && !him_binary_.on)) data.push_back(b); // CR travels as CR NUL
            // Data from the peer's program: its terminal is set up now, and a
            // server takes binary mode again when asked (a bounded number of times).
            if (ask_again_ && times_asked_again_ < max_asks_again) {
              ask_again_ = false;
              ++times_asked_again_;
              ask(replies, do_, opt_binary, him_binary_);
            }
          }
          last_was_cr_ = b == cr;
          break;
        case state::command:
          if (b == iac) {
            data.push_back(iac);
            state_ = state::data;
          } else if (b == will || b == wont || b == do_ || b == dont) {
            verb_ = b;
            state_ = state::option;
          } else {
            state_ = b == sb ? state::sub : state::data;
          }
          last_was_cr_ = false;
          break;
        case state::option:
          answer(verb_, b, replies);
          state_ = state::data;
          break;
        case state::sub:
          if (b == iac) state_ = state::sub_iac;
          break;
        case state::sub_iac:
          state_ = b == se ? state::data : state::sub; // IAC IAC inside is data of the subnegotiation
          break;
      }
    }
    send_raw(replies);
  }

  std::unique_ptr<host_line> inner_;
  wanted_option us_binary_, him_binary_, us_sga_, him_sga_;
  bool refused_ = false;
  bool ask_again_ = false; // the peer's side left binary mode
  int times_asked_again_ = 0;
  uint8_t answers_[2][256] = {}; // [about the peer's side][option]
  state state_ = state::data;
  uint8_t verb_ = 0;
  bool last_was_cr_ = false;
  std::vector<uint8_t> early_data_;
  std::vector<uint8_t> read_out_;
  bool only_commands_ = false; // the last read took input and found no data in it
  std::chrono::steady_clock::time_point commands_pause_until_{};
};

} // namespace

std::unique_ptr<host_line> open_telnet_line(std::unique_ptr<host_line> inner, telnet_start start,
                                            const std::string& where, std::string& error) {
  if (!inner) return nullptr;
  auto line = std::make_unique<telnet_line>(std::move(inner), start == telnet_start::already_negotiated);
  line->offer();
  if (start == telnet_start::negotiate && !line->negotiate(error, where)) return nullptr;
  return line;
}
