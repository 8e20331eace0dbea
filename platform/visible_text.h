// Text that comes from outside (a file name, a message that carries one, a
// peer's words) as it may be written to a terminal: every control a
// terminal would act on is shown escaped instead, so that a name cannot move
// the cursor, clear the screen or retitle the window of whoever reads it.
#pragma once
#include <string>
#include <string_view>

// C0 controls, DEL, C1 controls (raw, and encoded in UTF-8 as C2 80..C2 9F)
// and bytes that are no part of well-formed UTF-8 become "\xNN", one per
// byte; everything else, other UTF-8 characters included, stays as it is.
std::string visible_text(std::string_view text);
