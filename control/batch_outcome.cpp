#include "control/batch_outcome.h"

#include "control/command_line_advice.h"
#include "control/outcome_line.h"
#include "transfer/batch_account.h"

namespace {

std::string files_text(size_t count) { return std::to_string(count) + (count == 1 ? " file" : " files"); }

std::string names_of(bool arrived) {
  std::string list;
  for (const batch_file& f : batch_files) {
    if (f.arrived != arrived) continue;
    if (!list.empty()) list += ", ";
    // A file refused before any transfer: its reason names it.
    if (!arrived && f.reason.rfind("\"" + f.name + "\"", 0) == 0) {
      list += f.reason;
      continue;
    }
    list += f.name.empty() ? "a file" : f.name;
    if (!arrived) list += " (" + (f.reason.empty() ? std::string("the batch ended before it") : with_hint(f.reason)) + ")";
  }
  return list;
}

} // namespace

std::string batch_text(bool sender) {
  size_t arrived = 0;
  unsigned long long bytes = 0;
  for (const batch_file& f : batch_files) {
    if (!f.arrived) continue;
    ++arrived;
    bytes += f.bytes;
  }
  const size_t total = batch_files.size() + batch_files_missing;
  const std::string bytes_text = ", " + std::to_string(bytes) + " bytes";
  std::string text = sender ? "sent " : "received ";
  if (arrived == total) return text + files_text(total) + bytes_text + ": " + names_of(true);
  const std::string named = names_of(false);
  text += std::to_string(arrived) + " of " + files_text(total) + bytes_text + "; not " +
          (sender ? "sent: " : "received: ") + named;
  if (batch_files_missing > 0) {
    text += (named.empty() ? "" : ", and ") + std::to_string(batch_files_missing) + " more that never came";
    if (!batch_missing_reason.empty()) text += " (" + with_hint(batch_missing_reason) + ")";
  }
  return text;
}

std::string given_name_note() {
  const std::string given = typed_word(1);
  if (given.empty()) return "";
  return "; \"" + given + "\" was not used: the files of a batch keep their announced names";
}
