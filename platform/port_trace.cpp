#include "platform/port_trace.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {
std::mutex trace_mutex;
FILE* log_file = nullptr; // guarded by trace_mutex
bool keeping = false;      // guarded by trace_mutex
// Either of them on, read without the lock on every port access.
std::atomic<bool> tracing{false};
std::vector<port_access> kept;
interrupt_handler boot_vectors[256] = {};
} // namespace

void port_trace_open_log(const char* path) {
  std::lock_guard<std::mutex> hold(trace_mutex);
  if (!log_file) log_file = std::fopen(path, "w");
  tracing = log_file || keeping;
}

void port_trace_close_log() {
  std::lock_guard<std::mutex> hold(trace_mutex);
  if (log_file) std::fclose(log_file);
  log_file = nullptr;
  tracing = keeping;
}

void port_trace_access(bool out, uint16_t port, uint8_t value) {
  if (!tracing) return;
  std::lock_guard<std::mutex> hold(trace_mutex);
  if (keeping) kept.push_back({out, port, value});
  if (log_file) std::fprintf(log_file, "%s %03X %02X\n", out ? "out" : "in", port, value);
}

void port_trace_vector(uint8_t number, interrupt_handler handler) {
  if (!tracing) return;
  std::lock_guard<std::mutex> hold(trace_mutex);
  if (!log_file) return;
  std::fprintf(log_file, "vec %02X %s\n", number, handler == boot_vectors[number] ? "bios" : "program");
  std::fflush(log_file);
}

void port_trace_boot_vectors() {
  for (int i = 0; i < 256; ++i) boot_vectors[i] = get_vector(uint8_t(i));
}

void port_trace_begin() {
  std::lock_guard<std::mutex> hold(trace_mutex);
  keeping = true;
  tracing = true;
  kept.clear();
}

std::vector<port_access> port_trace_take() {
  std::lock_guard<std::mutex> hold(trace_mutex);
  std::vector<port_access> taken;
  taken.swap(kept);
  return taken;
}
