#include "control/command_line_advice.h"

#include <cstdint>
#include <vector>

#include "control/command_line.h"
#include "transfer/send_batch.h"

namespace {

std::vector<std::string> typed; // argv[1..], as typed

std::string quoted(const std::string& word) { return "\"" + word + "\""; }

// The words that hold options joined into one, then the others: the
// command line that a run with separate option words most likely meant.
std::string joined_command_line() {
  // No space goes between option words, since read_options looks at one word only: "/tx TEN.BIN
  // /baud=9600" becomes "kestrel /tx/baud=9600 TEN.BIN".
  std::string options, others;
  for (const std::string& word : typed) {
    if (holds_an_option(word.c_str())) options += word;
    else others += " " + word;
  }
  return "kestrel " + options + others;
}

} // namespace

// With argc 0 and a null argv, as forget_outcome passes, the range is empty and the list is
// cleared.
void remember_typed_words(int argc, char** argv) { typed.assign(argv + (argc > 0 ? 1 : 0), argv + argc); }

std::string typed_word(size_t i) { return i < typed.size() ? typed[i] : ""; }

std::string why_no_file_to_send() {
  if (typed.size() < 2) return "no file named after the option word";
  const std::string& name = typed[1];
  if (holds_an_option(name.c_str())) return separate_options_note(true);
  const std::string why = why_not_sendable(name);
  return why.empty() ? quoted(name) : why; // readable now: it changed during the run
}

std::string separate_options_note(bool sender) {
  for (size_t i = 1; i < typed.size(); ++i) {
    if (!holds_an_option(typed[i].c_str())) continue;
    // Only typed[1] can have been taken as a name; an option word after it was passed over.
    const char* taken = i > 1                ? "was not read"
                        : sender             ? "was taken as the file to send"
                                             : "was taken as the name to store under";
    return quoted(typed[i]) + " " + taken + ": options go together in the first word (" + joined_command_line() +
           ")";
  }
  return "";
}

std::string no_option_note(bool sender, bool announced) {
  if (sender || announced || typed.empty() || holds_an_option(typed[0].c_str())) return "";
  for (size_t i = 1; i < typed.size(); ++i)
    if (holds_an_option(typed[i].c_str())) return ""; // separate_options_note says it
  // "TEN.BIN": a file named where the options go.
  const std::string& word = typed[0];
  const std::string file = typed.size() >= 2 ? typed[1] : word;
  return quoted(word) + " held no option, so this side waited to receive; to send, kestrel /tx " + file;
}

namespace {

// Words of other transfer programs, and what this one calls them.
struct foreign_word {
  const char* words[3];
  const char* meant;
};
constexpr foreign_word foreign_words[] = {
    {{"-s", "--send"}, "to send, kestrel /tx FILE"},
    {{"-r", "--receive"}, "to receive, kestrel /rx"},
    {{"-V"}, "the version: kestrel --version"},
};

} // namespace

std::string foreign_option_hint() {
  if (typed.empty()) return "";
  const std::string& word = typed[0];
  if (word.empty() || (word[0] != '-' && word.rfind("/?", 0) != 0)) return "";
  std::string hint = quoted(word) + " is not an option word (options begin with \"/\" and go together: "
                                    "/port=2/baud=9600/tx)";
  // "-tx", "--baud=9600": options written as other programs take theirs.
  const size_t dashes = word.find_first_not_of('-');
  if (word[0] == '-' && dashes != std::string::npos && holds_an_option(("/" + word.substr(dashes)).c_str())) {
    const std::string meant = "/" + word.substr(dashes);
    const bool send = meant.find("/tx") != std::string::npos;
    const std::string rest = typed.size() >= 2 ? " " + typed[1] : send ? " FILE" : "";
    return hint + ": kestrel " + meant + rest;
  }
  for (const foreign_word& f : foreign_words)
    for (const char* w : f.words)
      if (w != nullptr && word == w) return hint + "; " + f.meant;
  return hint + "; kestrel --help lists them";
}

std::string refused_baud_note(uint32_t detected_bps) {
  std::string note = "\"/baud=" + std::to_string(refused_baud) + "\" was not taken (it sets " + settable_speeds() +
                     "): the port kept its own speed";
  if (detected_bps != 0) note += ", " + std::to_string(detected_bps) + " bps";
  return note;
}

// The 38400 must agree with unset_pty_bps, which outcome_text tests before adding this note.
std::string nominal_pace_note() {
  return "paced at 38400 bps, the label of a pty whose speed nobody set: /baud=0 runs it unpaced";
}
