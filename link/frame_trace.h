// The status display of one frame: its trace line in field_trace and the
// further fields some types fill.  Shared by send_frame and receive_frame.
#pragma once
#include <cstdint>

enum class frame_direction { sent, received };

// type must be one of the nine frame types.
void show_frame(frame_direction direction, int16_t type);
// The progress figures on the form for the file at offset, with the file's
// size and the speed from the frames and the line.
void show_progress_at(uint32_t offset);
