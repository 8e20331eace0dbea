#include "control/help_version.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "control/command_line.h"
#include "control/command_line_advice.h"
#include "platform/visible_text.h"

namespace {

constexpr char version_text[] = "kestrel 1.0";

// Printed straight after usage_line, so it starts with the option list and ends with its own
// newline.
constexpr char help_text[] =
    "  /tx        send the file named next\n"
    "  /rx        receive (the default), under the name given next or the announced one\n"
    "  /port=N    COM1..COM4 (KESTREL_COMn names the line behind each; COM1 is /dev/ttyS0)\n"
    "  /baud=B    300, 1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200;\n"
    "             none: the line is used as found; 0: no speed (a pty or socket unpaced)\n"
    "  /off       replace an existing file, start a partial one afresh\n"
    "  /bbs       no alarm and no key wait at the end (for scripts and BBS software)\n"
    "Options are written together as one word (/port=2/baud=9600/tx).\n"
    "The exit status is 0 when the file arrived whole, 1 otherwise.  See kestrel(1).\n";

} // namespace

int answer_without_a_run(int argc, char** argv) {
  if (argc < 2) return -1;
  const char* word = argv[1];
  if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
    std::printf("%s\n%s", usage_line, help_text);
    return 0;
  }
  if (std::strcmp(word, "--version") == 0) {
    std::printf("%s\n", version_text);
    return 0;
  }
  remember_typed_words(argc, argv);
  const std::string hint = foreign_option_hint();
  if (hint.empty()) return -1;
  std::fprintf(stderr, "%s\nkestrel: %s (exit status 1)\n", usage_line, visible_text(hint).c_str());
  return 1;
}
