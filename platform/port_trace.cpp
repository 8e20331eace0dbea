/*
 * Port accesses go to two independent sinks, a log file and an in-memory list, and tracing is on
 * while either is active. Opening, closing and beginning go through set_tracing, which reroutes
 * the port tables only when that combined state flips. Vector changes reach the log alone.
 */
#include "platform/port_trace.h"

#include <cstdio>

namespace {
FILE* log_file = nullptr;
bool keeping = false;

std::vector<port_access> kept;
interrupt_handler boot_vectors[256] = {};
} // namespace

bool port_tracing = false;

namespace {
void set_tracing(bool on) {
  if (on == port_tracing) return;
  // Set before rerouting, because route() in ports.cpp reads this flag to pick handlers.
  port_tracing = on;
  ports_route_through_trace();
}
} // namespace

void port_trace_open_log(const char* path) {
  if (!log_file) log_file = std::fopen(path, "w");
  set_tracing(log_file || keeping);
}

void port_trace_close_log() {
  if (log_file) std::fclose(log_file);
  log_file = nullptr;
  set_tracing(keeping);
}

void port_trace_record(bool out, uint16_t port, uint8_t value) {
  if (keeping) kept.push_back({out, port, value});
  if (log_file) std::fprintf(log_file, "%s %03X %02X\n", out ? "out" : "in", port, value);
}

void port_trace_vector(uint8_t number, interrupt_handler handler) {
  if (!port_tracing) return;
  if (!log_file) return;
  std::fprintf(log_file, "vec %02X %s\n", number, handler == boot_vectors[number] ? "bios" : "program");
  std::fflush(log_file);
}

void port_trace_boot_vectors() {
  for (int i = 0; i < 256; ++i) boot_vectors[i] = get_vector(uint8_t(i));
}

void port_trace_begin() {
  keeping = true;
  set_tracing(true);
  kept.clear();
}

std::vector<port_access> port_trace_take() {
  std::vector<port_access> taken;
  // Swapping leaves kept empty, so the next take returns only later accesses.
  taken.swap(kept);
  return taken;
}
