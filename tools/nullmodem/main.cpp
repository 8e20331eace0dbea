// nullmodem: a virtual null-modem cable between two pseudo-terminals.
// Nothing goes to stdout but the optional "ready" line; messages and the
// statistics go to stderr (or the statistics to --stats FILE).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tools/nullmodem/options.h"
#include "tools/nullmodem/relay.h"

namespace {

// The handler does nothing but set this flag, as volatile sig_atomic_t may be written from a
// signal handler; run_cable gets its address.
volatile std::sig_atomic_t stop_requested = 0;

extern "C" void on_stop_signal(int) { stop_requested = 1; }

// The stop signals are blocked except while the cable waits (ppoll lets them
// through), so none can slip in between a check of the flag and a wait.
void catch_stop_signals(sigset_t& wait_mask) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
    sigaddset(&stop_signals, signal_number);
  }
  std::signal(SIGPIPE, SIG_IGN);  // a script that stopped reading "ready" must not kill the cable
  // wait_mask receives the mask in force before the block. The stop signals are then removed from
  // it, because a parent may have started the process with them already blocked, and the wait
  // would then never let them through.
  sigprocmask(SIG_BLOCK, &stop_signals, &wait_mask);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigdelset(&wait_mask, signal_number);
}

// Writes a temporary file beside the target and renames it into place, so a script polling for
// path finds either no new file or the complete line. The process id keeps two cables from sharing
// a temporary name.
bool write_ready_file(const std::string& path, std::string& error) {
  std::string temporary = path + ".nullmodem-" + std::to_string(getpid());
  std::FILE* out = std::fopen(temporary.c_str(), "w");
  bool ok = out != nullptr && std::fputs("ready\n", out) >= 0;
  // Buffered text may reach the disk only at fclose, so a full disk can show up here and must
  // count as a failure.
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
  }
  return ok;
}

void set_up_lines(cable& c, const cable_options& options) {
  connect_lines(c);
  const double rates[2] = {options.stall_b_every, options.stall_a_every};  // toward B, toward A
  for (int i = 0; i < 2; ++i) {
    direction& d = c.lines[i];
    set_line_speed(d.line, options.bps);
    init_line_faults(d.faults, options.bit_error_rate, options.drop_rate, options.seed, i);
    if (rates[i] > 0) {
      // Seconds become whole nanoseconds: 2.5 gives 2500000000. A direction without a rate keeps
      // the defaults of its stall.
      d.stall.every_ns = static_cast<int64_t>(rates[i] * 1e9);
      d.stall.length_ns = static_cast<int64_t>(options.stall_for * 1e9);
    }
  }
  c.kind = options.kind;
  c.stats.kind = cable_kind_name(options.kind);
  c.stats.bps = options.bps;
  c.stats.seed = options.seed;
  c.cut_after_bytes = options.cut_after_bytes;
}

// Also called when opening failed part-way, so it goes over both ends, whichever of them was
// reached.
void take_down(cable& c, const cable_options& options) {
  for (pty_end& end : c.ends) {
    unlink_pty_end(end);
    hang_up_end(end);
  }
  if (!options.ready_path.empty()) unlink(options.ready_path.c_str());
}

}  // namespace

// Exit status is 2 for a bad command line, 1 when the ends, the ready file or the statistics file
// fail, and 0 otherwise.
int main(int argc, char** argv) {
  cable_options options;
  std::string error;
  if (!parse_options(argc, argv, options, error)) {
    std::fprintf(stderr, "nullmodem: %s\n%s", error.c_str(), usage_text());
    return 2;
  }
  if (options.help) {
    std::fputs(usage_text(), stderr);
    return 0;
  }

  sigset_t wait_mask;
  // Done before any link exists, so a stop signal that comes during setup stays pending until the
  // wait, and the links are still removed.
  catch_stop_signals(wait_mask);

  cable c;
  c.ends[0].link_path = options.path_a;
  c.ends[1].link_path = options.path_b;
  bool ready = true;
  for (pty_end& end : c.ends) {
    // The && chain stops at the first failure: the second end is then not opened, and error keeps
    // the message of the step that failed.
    ready = ready && open_pty_end(end, options.bps, hears_flushes(options.kind), error) && link_pty_end(end, error);
  }
  if (!ready) {
    std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
    take_down(c, options);
    return 1;
  }
  set_up_lines(c, options);
  c.start_ns = now_ns();
  c.stats.start_ns = c.start_ns;
  if (options.cut_after_seconds) c.cut_at = c.start_ns + static_cast<int64_t>(*options.cut_after_seconds * 1e9);

  // Readiness is announced only after both links exist and the lines are configured, so a script
  // may open the paths as soon as it sees it.
  if (!options.ready_path.empty() && !write_ready_file(options.ready_path, error)) {
    std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
    take_down(c, options);
    return 1;
  }
  if (options.print_ready) {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
  }

  run_cable(c, &stop_requested, &wait_mask);

  // Taken before the teardown, so the run time covers only the relaying.
  c.stats.run_ns = now_ns() - c.start_ns;
  take_down(c, options);
  if (options.stats_path.empty()) {
    write_statistics(stderr, c.stats);
  } else if (!save_statistics(options.stats_path, c.stats, error)) {
    std::fprintf(stderr, "nullmodem: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
