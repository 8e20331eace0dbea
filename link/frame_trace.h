// The status display of one frame: its trace line in field_trace and the
// further fields some types fill.  Shared by send_frame and receive_frame.
#pragma once
#include <cstdint>

enum class frame_direction { sent, received };

// type must be one of the nine frame types.
void show_frame(frame_direction direction, int16_t type);
