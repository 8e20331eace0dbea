// The 8259 interrupt controller: the mask register at 21h (a set bit holds
// that IRQ back) and the in-service bits that a non-specific end-of-interrupt
// (20h written to port 20h) clears.
#include <atomic>

#include "platform/machine_internal.h"

namespace {
// At boot the BIOS leaves the serial IRQs 3 and 4 masked, as a PC's does.
constexpr uint8_t boot_mask = 0xB8;
std::atomic<uint8_t> mask{boot_mask};
std::atomic<uint8_t> in_service{0};
} // namespace

void pic_reset() {
  mask = boot_mask;
  in_service = 0;
}

bool pic_irq_open(int irq) { return !((mask.load() | in_service.load()) & (1u << irq)); }

void pic_set_in_service(int irq) { in_service |= uint8_t(1u << irq); }

uint8_t pic_port_in(uint16_t port) { return port == 0x21 ? mask.load() : in_service.load(); }

void pic_port_out(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    mask = value;
  } else if (value == 0x20) {
    // Non-specific EOI: the highest-priority (lowest-numbered) IRQ in service.
    // One step: the device thread may set another bit meanwhile.
    uint8_t bits = in_service.load();
    while (bits && !in_service.compare_exchange_weak(bits, uint8_t(bits & (bits - 1)))) {
    }
  }
  uarts_wake();
}
