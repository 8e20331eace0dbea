// What became of each file of a run, for its last line.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct batch_file {
  std::string name;   // as given (sender) or as written (receiver)
  bool arrived = false;
  uint32_t bytes = 0;
  std::string reason; // the message that ended it, when it did not arrive
};

// The sender's files in the order given; the receiver's in the order they
// came.  A run of one file leaves one entry, or none when nothing came.
extern std::vector<batch_file> batch_files;
// Receiver: files the last announcement said would follow and that never
// came (the batch ended first).
extern uint32_t batch_files_missing;
extern std::string batch_missing_reason; // why they did not come
bool whole_batch_arrived();
void batch_reset(); // as a fresh run finds it (tests)
