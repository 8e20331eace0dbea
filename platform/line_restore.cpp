/*
 * Slots in a static table change hands by atomic compare-and-exchange, so keeping, dropping and
 * restoring records can overlap without a lock.
 */
#include "platform/line_restore.h"

#include <atomic>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace {

// A filling slot belongs to whoever set that state, either to write its record or to put it back;
// others pass over it.
enum slot_state { slot_free, slot_filling, slot_armed };
constexpr int slot_count = 8;
line_record records[slot_count];
std::atomic<int> states[slot_count];

void put_back(const line_record& r) {
  // Let the last bytes leave before the settings change (at most 2 s).
  for (int i = 0; i < 200; ++i) {
    int queued = 0;
    // A failed query ends the wait too, so a descriptor that cannot report its queue costs no
    // delay.
    if (ioctl(r.out_fd, TIOCOUTQ, &queued) != 0 || queued <= 0) break;
    timespec pause{0, 10000000};
    nanosleep(&pause, nullptr);
  }
  if (r.is_tty) tcsetattr(r.in_fd, r.drop_input ? TCSAFLUSH : TCSANOW, &r.settings);
  if (r.in_flags != -1) fcntl(r.in_fd, F_SETFL, r.in_flags);
  if (r.out_fd != r.in_fd && r.out_flags != -1) fcntl(r.out_fd, F_SETFL, r.out_flags);
}

} // namespace

int keep_line_record(const line_record& record) {
  for (int slot = 0; slot < slot_count; ++slot) {
    int expected = slot_free;
    if (!states[slot].compare_exchange_strong(expected, slot_filling)) continue;
    records[slot] = record;
    // Armed only after the copy is complete, so a restore never reads a half-written record.
    states[slot].store(slot_armed);
    return slot;
  }
  return -1;
}

void drop_line_record(int slot) {
  if (slot < 0) return;
  int expected = slot_armed;
  // If a restore has already claimed the slot, this exchange fails and the restore frees it.
  states[slot].compare_exchange_strong(expected, slot_free);
}

void restore_recorded_lines() {
  for (int slot = 0; slot < slot_count; ++slot) {
    int expected = slot_armed;
    // Taken out of the table first: whoever takes it puts it back, once.
    if (!states[slot].compare_exchange_strong(expected, slot_filling)) continue;
    put_back(records[slot]);
    states[slot].store(slot_free);
  }
}
