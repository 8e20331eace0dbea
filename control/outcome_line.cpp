#include "control/outcome_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "link/frames.h"

#include "platform/host_line.h"
#include "platform/visible_text.h"

#include "screen/status_form.h"

namespace {

// The form's last message, whole (a long one may not have fitted on the
// form), trimmed.
std::string last_message_text() {
  const std::string text = last_message();
  const size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::string remembered;

// Where a failure has a usual cure or cause, the outcome line says it.
struct outcome_hint {
  const char* message; // the start of the form's message
  const char* hint;
};
constexpr outcome_hint hints[] = {
    {"File exists", "use /off to replace it"},
    {"Ctrl-X abort", "the other side gave up"},
    {"End with Ctrl-X", "the other side gave up"},
    {"Error: no 'S' of start", "no answer from the receiver"},
    {"No ACK from bloco_inicio", "no answer from the receiver"},
    {"WARNING: end Tx with no answer", "no answer from the receiver"},
    {"Error on initialize block", "no answer from the sender"},
};

// The same terminal (whichever node opened it), file or pipe.
bool same_file(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

void remember_outcome() { remembered = last_message_text(); }

void forget_outcome() { remembered.clear(); }

std::string outcome_text(int exit_status) {
  // A good transfer says so whatever the form's message row was left
  // showing (the start's "On line ...", a trace text from a stray frame).
  if (exit_status == 0)
    return "transfer complete, " + std::to_string(static_cast<unsigned long>(file_size())) + " bytes";
  if (remembered.empty()) return "failed";
  for (const outcome_hint& h : hints)
    if (remembered.rfind(h.message, 0) == 0) return remembered + ": " + h.hint;
  return remembered;
}

void report_outcome(int exit_status, int form_fd) {
  // The message may carry a name or the peer's words: no control of theirs
  // reaches the terminal.
  const std::string line = "kestrel: " + visible_text(outcome_text(exit_status)) + " (exit status " +
                           std::to_string(exit_status) + ")\n";
  // A door on the caller's pty has standard error on the line itself:
  // nothing but protocol may go there.
  const bool on_stderr = !carries_the_line(STDERR_FILENO);
  if (on_stderr) std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // The terminal that showed the form keeps the line too, when standard
  // error is elsewhere (a log).
  if (form_fd >= 0 && !(on_stderr && same_file(form_fd, STDERR_FILENO))) {
    [[maybe_unused]] const ssize_t ignored = ::write(form_fd, line.data(), line.size());
  }
}
