#include "transfer/receive_batch.h"

#include "screen/status_form.h"
#include "transfer/batch_account.h"
#include "transfer/receive_file.h"

int16_t receive_batch(const char* name) {
  batch_reset();
  for (bool first = true;; first = false) {
    const int16_t r = receive_file(name, !first);
    const receive_account& took = last_receive;
    if (!took.heard) { // no announcement came: the batch is over
      if (first) return -1;
      batch_missing_reason = last_message();
      break;
    }
    batch_file f;
    f.arrived = r != -1;
    f.name = f.arrived ? took.written : took.announced_as;
    f.bytes = took.written_bytes;
    if (!f.arrived) f.reason = last_message();
    batch_files.push_back(f);
    batch_files_missing = took.files_after;
    // Refused at its placement: the sender goes on with the next file.
    const bool refused = !f.arrived && !took.announced;
    if ((!f.arrived && !refused) || took.files_after == 0) break;
  }
  return whole_batch_arrived() ? 0 : -1;
}
