#include "control/outcome_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "control/command_line.h"
#include "control/batch_outcome.h"
#include "control/command_line_advice.h"
#include "link/frames.h"
#include "platform/host_line.h"
#include "platform/machine.h"
#include "platform/visible_text.h"
#include "screen/status_form.h"
#include "serial/serial_line.h"
#include "transfer/batch_account.h"
#include "transfer/receive_file.h"
#include "transfer/send_name.h"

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
std::string default_line; // the device COMn opened with KESTREL_COMn unset
uint32_t paced_bps;  // what the UART paced the line at by the speed it found
bool stopped = false; // a stop signal, not a user or a peer, ended the run
constexpr uint32_t unset_pty_bps = 38400; // the speed a pty is made with

// Where a failure has a usual cure or cause, the outcome line says it.
struct outcome_hint {
  const char* message; // the start of the form's message
  const char* hint;
};
constexpr outcome_hint hints[] = {
    {"File exists", "use /off to replace it"},
    {"Ctrl-X abort", "the sender cancelled"},
    {"End with Ctrl-X", "the receiver cancelled or refused the file (its last line says why)"},
    {"Escape: wait 10 secs receiver timeout", "cancelled with ESC"},
    {"5 quick CTRL-X to abort tx", "cancelled with ESC"},
    {"Error: no 'S' of start", "no answer from the receiver"},
    {"No ACK from bloco_inicio", "no answer from the receiver"},
    {"WARNING: end Tx with no answer", "no answer from the receiver"},
    {"Error on initialize block", "no answer from the sender"},
    {"Timeout or carrier", "no receiver asked for the file"},
    {"Time out or carrier", "nothing more came from the sender"},
};

// The sender's message for a file that is there but cannot be read.
constexpr const char* open_failure = "Error: the file cannot be opened";

bool starts_with(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

std::string failure_text() {
  // A port whose line could not be opened: that is why the run failed,
  // whatever the form's last message says of the line it did not have.
  if (const std::string wiring = machine_wiring_failure(); !wiring.empty()) return wiring;
  if (remembered.empty()) return "failed";
  // The sender's file is named, with the system's reason.
  if (sender_flag && (starts_with(remembered, "File not found") || starts_with(remembered, open_failure)))
    return remembered + ": " + why_no_file_to_send();
  // The ESC and the lost carrier of a stop signal were not the user's.
  if (stopped) return remembered + ": stopped by a signal";
  return with_hint(remembered);
}

std::string bytes_text(uint32_t count) {
  return std::to_string(static_cast<unsigned long>(count)) + (count == 1 ? " byte" : " bytes");
}

// What the sender's file went out as, when that is not its own name; "" else.
std::string announced_instead() {
  const std::string path = typed_word(1);
  char announced[file_name_size];
  if (path.empty() || !announced_name(path.c_str(), announced)) return "";
  return announced;
}

std::string sender_text(int exit_status) {
  if (batch_files.size() > 1) return batch_text(true);
  const std::string as = announced_instead();
  if (exit_status != 0) {
    // start_time is set as the first b_init goes out.
    if (!as.empty() && start_time != 0) return failure_text() + "; announced as " + as;
    return failure_text();
  }
  return "sent " + typed_word(1) + (as.empty() ? "" : " as " + as) + ", " + bytes_text(file_size());
}

std::string receiver_text(int exit_status) {
  if (batch_files.size() > 1 || batch_files_missing > 0) return batch_text(false) + given_name_note();
  const receive_account& r = last_receive;
  std::string text;
  if (exit_status == 0) {
    text = "received " + std::string(r.written);
    if (std::strcmp(r.written, r.announced_as) != 0) text += std::string(" (announced as ") + r.announced_as + ")";
    text += ", " + bytes_text(r.written_bytes);
  } else {
    text = failure_text();
  }
  if (r.continued[0]) text += "; continued " + std::string(r.continued) + " from " + std::to_string(r.continued_from);
  if (r.kept_old[0]) text += "; kept the old " + std::string(r.kept_old) + " as " + r.kept_as;
  if (r.replaced) text += "; replaced the old " + std::string(r.written);
  if (exit_status != 0 && r.partial[0])
    text += "; the " + bytes_text(r.partial_bytes) + (r.partial_bytes == 1 ? " received is" : " received are") +
            " kept in " + r.partial +
            " for the next receive to continue";
  return text;
}

void add_note(std::string& text, const std::string& note) {
  if (!note.empty()) text += "; " + note;
}

} // namespace

std::string with_hint(const std::string& message) {
  for (const outcome_hint& h : hints)
    if (starts_with(message, h.message)) return message + ": " + h.hint;
  return message;
}

void remember_outcome() {
  remembered = last_message_text();
  paced_bps = machine_line_pace_bps(port_index + 1);
  default_line = machine_line_by_default(port_index + 1);
  stopped = machine_stop_requested();
}

void forget_outcome() {
  remembered.clear();
  default_line.clear();
  remember_typed_words(0, nullptr);
  paced_bps = 0;
  stopped = false;
}

std::string outcome_text(int exit_status) {
  std::string text = sender_flag ? sender_text(exit_status) : receiver_text(exit_status);
  const std::string separate = separate_options_note(sender_flag);
  if (text.find(separate) == std::string::npos) add_note(text, separate); // once
  if (exit_status != 0) add_note(text, no_option_note(sender_flag, last_receive.announced));
  if (baud_refused) add_note(text, refused_baud_note(line_bps));
  // A user who named no line may not know which one the run used.
  if (!default_line.empty()) {
    const std::string com = "COM" + std::to_string(port_index + 1);
    add_note(text, com + " is " + default_line + " (KESTREL_" + com + " unset)");
  }
  // Worth saying where a transfer went through at a speed nobody chose: a
  // pty's label as the kernel makes it (a cable program sets its own).
  if (exit_status == 0 && speed_code == 0 && !baud_refused && paced_bps == unset_pty_bps)
    add_note(text, nominal_pace_note());
  return text;
}

namespace {

// The same terminal (whichever node opened it), file or pipe.
bool same_file(int a, int b) {
  struct stat sa, sb;
  if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

void report_outcome(int exit_status, int form_fd) {
  // The message may carry a name or the peer's words: no control of theirs
  // reaches the terminal.
  const std::string line = "kestrel: " + visible_text(outcome_text(exit_status)) + " (exit status " +
                           std::to_string(exit_status) + ")\n";
  // A door on the caller's pty has standard error on the line itself:
  // nothing but protocol may go there.  A shell that started the run on its
  // own line has that line back by now, and shows it there.
  const bool on_stderr = may_write_to_stderr();
  if (on_stderr) std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  // The terminal that showed the form keeps the line too, when standard
  // error is elsewhere (a log).
  if (form_fd >= 0 && !(on_stderr && same_file(form_fd, STDERR_FILENO))) {
    [[maybe_unused]] const ssize_t ignored = ::write(form_fd, line.data(), line.size());
  }
}
