// The user's terminal while the virtual PC has it: its settings are saved
// before anything changes, the keyboard is put into raw mode, the display
// switched to the alternate screen, and all of it is given back at the end.
// Only one terminal is taken at a time.
#pragma once
#include <string_view>

// Saves the settings of output_fd (a terminal) and of input_fd (when it is
// one; -1 for none), puts input_fd into raw mode (no echo, no line editing,
// Ctrl-C, Ctrl-Z and Ctrl-S arriving as keys) and switches the display to a
// cleared alternate screen.  Returns false, changing nothing, when output_fd
// is not a terminal or another terminal is taken.
// With full_screen false the display is left as it is (a one-line display
// on a terminal that has no alternate screen or no room for it).
bool take_terminal(int input_fd, int output_fd, bool full_screen = true);

// Writes all of text to the taken terminal's output; false when it is not
// taken (any more) or the terminal is gone.
bool write_terminal(std::string_view text);

// Gives the terminal back: the normal screen with what it showed before and
// its cursor, the cursor shown, the saved settings of both descriptors.
// Does nothing when the terminal is not taken.  Uses only async-signal-safe
// calls (write, tcsetattr), so a signal handler may call it; it also runs at
// exit, so a program that ends without giving the terminal back still does.
void give_back_terminal();
