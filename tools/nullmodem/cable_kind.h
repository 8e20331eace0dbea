// What the cable does with the bytes it has read from a sending end when
// that end flushes its output (tcflush with TCOFLUSH).
//
//   flush  reads ahead as a serial port's driver fills its UART, in packet
//          mode, and drops at the flush what the line has not begun: the
//          line between two real serial ports.
//   keep   reads each end as plain bytes the moment they come and holds
//          them until the line carries them; it never hears of a flush, so
//          a flush drops nothing it took: socat, ser2net, a terminal program.
//   usb    reads as keep does, but in packet mode; a flush drops all it holds
//          but the 256 bytes next on the line: a USB adapter, whose driver's
//          queue is cleared while its chip's buffer goes on.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

enum class cable_kind { flush, keep, usb };

// The kind named by text ("flush", "keep", "usb"), or none.
std::optional<cable_kind> cable_kind_named(std::string_view text);
const char* cable_kind_name(cable_kind kind);

// Whether the ends are read in packet mode, so that a flush comes as a notice.
inline bool hears_flushes(cable_kind kind) { return kind != cable_kind::keep; }

// How many of the bytes held and not yet begun on the line a flush leaves.
inline size_t kept_at_flush(cable_kind kind) { return kind == cable_kind::usb ? 256 : 0; }

// How many bytes a keeping cable (keep, usb) holds from one end before it
// stops reading it: about what socat's buffer and the far pty's queue hold.
constexpr size_t keeping_hold_bytes = 16384;
