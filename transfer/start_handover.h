// Between two files of a batch the sender waits for the receiver's next
// 'S' with no quiet wait, since that 'S' may come at once.  What the
// receiver sent at the end of the transfer before may still be on its way
// and must not count as foreign bytes before the 'S'.
#pragma once
#include <cstdint>

// With a byte just read into last_byte: true when it belonged to the end of
// the last transfer and has been passed over (a CAN of its Ctrl-X burst, or
// a frame under previous_header, taken whole: the receiver's repeat of its
// final b_ack); last_byte is then 0.  False for any other byte, the 'S'
// included, left in last_byte.  The running read deadline stays as it was.
bool passed_over_last_answers(uint8_t previous_header);
