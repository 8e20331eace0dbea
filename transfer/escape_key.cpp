/*
 * Drains keys through a waiting ESC, otherwise tests one pending key.
 */
#include "transfer/escape_key.h"

#include "platform/keyboard.h"

bool escape_taken() {
  while (escape_waiting())
    if (read_key() == key_escape) return true;
  return key_pending() && read_key() == key_escape;
}
