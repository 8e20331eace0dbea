// KESTREL_PROGRESS=line where standard error is a file or a pipe: the
// progress figures as a line every few seconds, for a script's log.
#pragma once
#include <memory>

class host_terminal;

// Writes its lines to fd, which stays open; it draws nothing and reads no
// keys (the keyboard ends as it starts).
std::unique_ptr<host_terminal> open_progress_log(int fd);
