// ESC, the key with which a side gives up.  A wait for the line ends at once
// when ESC is typed (read_byte); the side then takes the key here.
#pragma once

// Takes a waiting keystroke, or every key up to an ESC typed behind others;
// true when it took an ESC.  Other keys are dropped.
bool escape_taken();
