/*
 * Translates cable kinds to and from their names through one table, by exact, case-sensitive
 * match; an unknown name gives nullopt, a kind without an entry "?".
 */
#include "tools/nullmodem/cable_kind.h"

namespace {

struct named_kind {
  const char* name;
  cable_kind kind;
};

constexpr named_kind kinds[] = {{"flush", cable_kind::flush}, {"keep", cable_kind::keep}, {"usb", cable_kind::usb}};

}  // namespace

std::optional<cable_kind> cable_kind_named(std::string_view text) {
  for (const named_kind& k : kinds)
    if (text == k.name) return k.kind;
  return std::nullopt;
}

const char* cable_kind_name(cable_kind kind) {
  for (const named_kind& k : kinds)
    if (kind == k.kind) return k.name;
  return "?";
}
