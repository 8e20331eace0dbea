/*
 * Turns the command line into a cable_options or a single error message. parse_options makes one
 * pass that sorts each argument into path, flag or valued option, then runs the checks that need
 * the whole set, such as stall length against period. The number parsers leave their output
 * untouched on failure, and set_error returns false so that a branch can report and fail in one
 * statement. An option given twice keeps its last value.
 */
#include "tools/nullmodem/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tools/nullmodem/line_speed.h"

namespace {

bool parse_unsigned(const char* text, uint64_t& value) {
  // The digit test also refuses an empty string and leading blanks, which strtoull would skip.
  if (*text < '0' || *text > '9') return false;  // strtoull would take "-1"
  char* end = nullptr;
  // strtoull reports overflow through errno but does not clear it on success, so a stale value
  // would refuse a good number.
  errno = 0;
  unsigned long long parsed = std::strtoull(text, &end, 10);
  // The whole text must be consumed: "12x" leaves end at the x and is refused.
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

bool parse_number(const char* text, double& value) {
  // On empty text strtod converts nothing and leaves end at the terminator, which the checks below
  // would take for a valid 0.
  if (*text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  double parsed = std::strtod(text, &end);
  // strtod accepts "inf" and "nan", hence the isfinite test. Fractions and exponents pass, so
  // "1e-5" works as a rate.
  if (errno != 0 || *end != '\0' || !std::isfinite(parsed) || parsed < 0) return false;
  value = parsed;
  return true;
}

bool set_error(std::string& error, std::string_view option, const char* wanted, const char* given) {
  error = std::string(option) + " needs " + wanted + ", not \"" + given + "\"";
  return false;
}

}  // namespace

const char* usage_text() {
  return "usage: nullmodem [--kind flush|keep|usb] [--bps N] [--ber X] [--drop X] [--cut-after-bytes N]\n"
         "                 [--cut-after-seconds T] [--seed N] [--stats FILE] [--ready] [--ready-file FILE]\n"
         "                 [--stall-a-every S] [--stall-b-every S] [--stall-for T] PATH_A PATH_B\n"
         "\n"
         "A null-modem cable between two pseudo-terminals, linked at PATH_A and PATH_B.\n"
         "  --kind K               what a writer's flush (tcflush) drops of what the cable read:\n"
         "                         flush (default) what the line has not begun, as between\n"
         "                         serial ports; keep nothing, as socat or ser2net; usb all\n"
         "                         but the 256 bytes next on the line, as a USB adapter\n"
         "  --bps N                pace each way as an 8N1 line of N bps (10 bits a byte) and\n"
         "                         label both ends with that speed; 0 (default) = unpaced\n"
         "  --ber X                flip each bit in flight with probability X (0..1)\n"
         "  --drop X               lose each byte in flight with probability X (0..1)\n"
         "  --cut-after-bytes N    pull the cable once N bytes have crossed it (both ways)\n"
         "  --cut-after-seconds T  pull the cable T seconds after start\n"
         "  --seed N               seed of the faults (default 1): same seed, same damage\n"
         "  --stats FILE           write the statistics to FILE at exit instead of stderr\n"
         "  --ready                print \"ready\" on stdout once the links exist\n"
         "  --ready-file FILE      write \"ready\" to FILE once the links exist\n"
         "  --stall-a-every S      every S seconds, hold the bytes toward A ...\n"
         "  --stall-b-every S      ... or toward B ...\n"
         "  --stall-for T          ... for T seconds (T < S)\n"
         "Ends on SIGTERM or SIGINT and removes its links.\n";
}

bool parse_options(int argc, char** argv, cable_options& options, std::string& error) {
  // Starts from the defaults, so nothing is left from an earlier call. After a failure options may
  // be partly filled and should not be used.
  options = cable_options{};
  int positional = 0;
  bool only_paths = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // An empty argument comes here too, being shorter than two characters, and is refused as a
    // path.
    if (only_paths || arg.size() < 2 || arg.substr(0, 2) != "--") {
      if (arg.empty()) {
        error = "a path must not be empty";
        return false;
      }
      if (positional == 0) {
        options.path_a = std::string(arg);
      } else if (positional == 1) {
        options.path_b = std::string(arg);
      } else {
        error = "too many paths: \"" + std::string(arg) + "\"";
        return false;
      }
      ++positional;
      continue;
    }
    if (arg == "--") {
      // Everything after a bare "--" is a path, which allows a path that itself begins with two
      // dashes.
      only_paths = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      // Returns before the checks at the end, so help needs no paths. An error in an earlier
      // argument is still reported first.
      return true;
    }
    // Matches the bare word only: "--ready=1" goes on to the valued options and is refused there
    // as unknown.
    if (arg == "--ready") {
      options.print_ready = true;
      continue;
    }

    // Every other option takes a value, as "--name VALUE" or "--name=VALUE".
    std::string_view name = arg;
    const char* value = nullptr;
    // Splits at the first equals sign, so "--stats=a=b" names the file "a=b".
    if (size_t equals = arg.find('='); equals != std::string_view::npos) {
      name = arg.substr(0, equals);
      // Points into argv rather than into the string_view, because the C parsers need the
      // terminating zero. "--seed=" gives an empty value, not a null one, and is refused by its
      // parser.
      value = argv[i] + equals + 1;
    } else if (i + 1 < argc) {
      // The next argument is taken whatever it looks like: "--stats --ready" names a file
      // "--ready". The increment keeps the loop from reading it again.
      value = argv[++i];
    }
    // This list must agree with the chain of branches below: a name added here without its own
    // branch would fall into the last one and set stall_for.
    static const char* const valued[] = {"--kind", "--bps",  "--ber",        "--drop",       "--cut-after-bytes",
                                         "--cut-after-seconds",    "--seed",       "--stats",
                                         "--ready-file",           "--stall-a-every", "--stall-b-every",
                                         "--stall-for"};
    bool known = false;
    for (const char* option : valued) known = known || name == option;
    if (!known) {
      error = "unknown option \"" + std::string(name) + "\"";
      return false;
    }
    if (value == nullptr) {
      error = std::string(name) + " needs a value";
      return false;
    }

    uint64_t whole = 0;
    double number = 0;
    if (name == "--kind") {
      std::optional<cable_kind> kind = cable_kind_named(value);
      if (!kind) return set_error(error, name, "flush, keep or usb", value);
      options.kind = *kind;
    } else if (name == "--bps") {
      speed_t unused;
      // The limit is tested before the cast, so a huge number cannot wrap in 32 bits into a
      // standard speed. Zero skips the lookup because it means unpaced.
      if (!parse_unsigned(value, whole) || whole > 4000000 ||
          (whole != 0 && !speed_constant(static_cast<uint32_t>(whole), unused)))
        return set_error(error, name, "a standard line speed (such as 9600 or 115200) or 0", value);
      options.bps = static_cast<uint32_t>(whole);
    } else if (name == "--ber" || name == "--drop") {
      if (!parse_number(value, number) || number > 1) return set_error(error, name, "a rate from 0 to 1", value);
      (name == "--ber" ? options.bit_error_rate : options.drop_rate) = number;
    } else if (name == "--cut-after-bytes") {
      if (!parse_unsigned(value, whole)) return set_error(error, name, "a whole number of bytes", value);
      options.cut_after_bytes = whole;
    } else if (name == "--cut-after-seconds") {
      // The upper bound also keeps the later conversion to nanoseconds well inside 64 bits: 1e6
      // seconds is 1e15 ns.
      if (!parse_number(value, number) || number > 1e6) return set_error(error, name, "a number of seconds", value);
      options.cut_after_seconds = number;
    } else if (name == "--seed") {
      if (!parse_unsigned(value, whole)) return set_error(error, name, "a whole number", value);
      options.seed = whole;
    } else if (name == "--stats" || name == "--ready-file") {
      if (*value == '\0') return set_error(error, name, "a file name", value);
      (name == "--stats" ? options.stats_path : options.ready_path) = value;
    } else {  // the throttle
      // Zero is refused here because the checks after the loop read a zero stall value as "not
      // given".
      if (!parse_number(value, number) || number <= 0 || number > 1e6)
        return set_error(error, name, "a positive number of seconds", value);
      (name == "--stall-a-every" ? options.stall_a_every
       : name == "--stall-b-every" ? options.stall_b_every
                                   : options.stall_for) = number;
    }
  }

  if (positional < 2) {
    error = "two paths are needed, PATH_A and PATH_B";
    return false;
  }
  if (options.path_a == options.path_b) {
    error = "PATH_A and PATH_B must differ";
    return false;
  }
  bool stalls = options.stall_a_every > 0 || options.stall_b_every > 0;
  // Both or neither: a period without a length and a length without a period each make the two
  // sides differ. With no stall option at all both are false and the check passes.
  if (stalls != (options.stall_for > 0)) {
    error = "--stall-for goes with --stall-a-every or --stall-b-every";
    return false;
  }
  // A stall as long as its period would leave no time for bytes to pass: a period of 5 with a
  // length of 5 is refused, 4.9 is accepted. A direction without a period is skipped.
  for (double every : {options.stall_a_every, options.stall_b_every}) {
    if (every > 0 && options.stall_for >= every) {
      error = "--stall-for must be shorter than the stall period";
      return false;
    }
  }
  return true;
}
