/*
 * Checks every name first, then passes the sendable files one by one to send_file, keeping a
 * result for each in batch_files. One send_order lives through the loop and tells each transfer
 * what the one before left on the line. last_send_stage, set by send_file, separates a refusal
 * from a broken transfer.
 */
#include "transfer/send_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/frames.h"
#include "screen/status_form.h"
#include "transfer/batch_account.h"
#include "transfer/send_file.h"

namespace {

constexpr size_t most_files_after = 255; // one byte of the b_init

std::string quoted(const std::string& word) { return "\"" + word + "\""; }

// The batch goes on past a file refused on either side.
bool skipped_by_refusal() {
  // A Ctrl-X in the data phase leaves the stage at sending, so it is no refusal here.
  return last_send_stage == send_stage::refused || last_send_stage == send_stage::refused_by_receiver;
}

} // namespace

std::string why_not_sendable(const std::string& name) {
  struct stat status {};
  if (stat(name.c_str(), &status) != 0) return quoted(name) + ": " + std::strerror(errno);
  if (S_ISDIR(status.st_mode)) return quoted(name) + " is a directory";
  if (!S_ISREG(status.st_mode)) return quoted(name) + " is not a plain file";
  // file_size has 32 bits.
  if (uint64_t(status.st_size) > UINT32_MAX) return quoted(name) + " is too large (4 GiB or more)";
  // Opened only to test reading; O_NONBLOCK keeps a FIFO put there since the stat from blocking.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return quoted(name) + ": " + std::strerror(errno);
  ::close(fd);
  return "";
}

int16_t send_batch(const std::vector<std::string>& names) {
  batch_reset();
  // Indices into names; they fit batch_files too, since refused files are also pushed there.
  std::vector<size_t> going;
  for (size_t i = 0; i < names.size(); ++i) {
    batch_file f{names[i]};
    f.reason = why_not_sendable(names[i]);
    if (f.reason.empty()) {
      going.push_back(i);
    } else {
      const std::string refusal = "Not sent: " + f.reason;
      show_field(field_message, refusal.c_str());
    }
    batch_files.push_back(f);
  }
  // Nothing to send: the first file's own refusal answers the receiver.
  if (going.empty()) return send_file(names.front().c_str());

  send_order order;
  for (size_t k = 0; k < going.size(); ++k) {
    batch_file& f = batch_files[going[k]];
    // Capped: the first of 300 files has 299 after it and announces 255.
    order.files_after = uint8_t(std::min(going.size() - 1 - k, most_files_after));
    // An earlier refused file leaves the receiver's 'S' to the next one; after the last, no other
    // would answer it.
    order.answer_refusal = k + 1 == going.size();
    const int16_t r = send_file(f.name.c_str(), order);
    f.arrived = r != -1;
    if (f.arrived) f.bytes = file_size();
    else f.reason = last_message();
    if (!f.arrived && !skipped_by_refusal()) break;
    if (last_send_stage != send_stage::refused) {
      order.after_a_transfer = true;
      // Saved now, because the next set_up puts header_byte back to first_header_byte.
      order.previous_header = header_byte;
    }
  }
  return whole_batch_arrived() ? 0 : -1;
}
