// The 8259 interrupt controller: the mask register at 21h (a set bit holds
// that IRQ back) and the in-service bits that a non-specific end-of-interrupt
// (20h written to port 20h) clears.
#include "platform/machine_internal.h"

namespace {
// At boot the BIOS leaves the serial IRQs 3 and 4 masked, as a PC's does.
constexpr uint8_t boot_mask = 0xB8;
uint8_t mask = boot_mask;
uint8_t in_service = 0;

void blocked_now() { boundary.pic_blocked = mask | in_service; }

uint8_t pic_port_in(uint16_t port) { return port == 0x21 ? mask : in_service; }

void pic_port_out(uint16_t port, uint8_t value) {
  if (port == 0x21) {
    mask = value;
  } else if (value == 0x20) {
    // Non-specific EOI: the highest-priority (lowest-numbered) IRQ in service.
    in_service = uint8_t(in_service & (in_service - 1));
  }
  blocked_now();
}
} // namespace

void pic_reset() {
  mask = boot_mask;
  in_service = 0;
  blocked_now();
  ports_attach(0x20, pic_port_in, pic_port_out);
  ports_attach(0x21, pic_port_in, pic_port_out);
}

void pic_set_in_service(int irq) {
  in_service |= uint8_t(1u << irq);
  blocked_now();
}
