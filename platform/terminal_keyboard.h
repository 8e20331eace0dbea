// The keyboard of the user's terminal: a reader that turns the bytes of the
// terminal into keystrokes of the virtual PC.
#pragma once

// Reads input_fd until wake_fd becomes readable (the terminal is being given
// back) or the input ends.  Each keystroke goes to keyboard_push; the end of
// the input (a hang-up, a read error) is reported once with
// keyboard_end_of_input.  Waits in poll, never spinning.
void read_keyboard(int input_fd, int wake_fd);
