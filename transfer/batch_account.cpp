#include "transfer/batch_account.h"

std::vector<batch_file> batch_files;
uint32_t batch_files_missing = 0;
std::string batch_missing_reason;

void batch_reset() {
  batch_files.clear();
  batch_files_missing = 0;
  batch_missing_reason.clear();
}

bool whole_batch_arrived() {
  if (batch_files.empty() || batch_files_missing != 0) return false;
  for (const batch_file& f : batch_files)
    if (!f.arrived) return false;
  return true;
}
