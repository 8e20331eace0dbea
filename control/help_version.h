// The conventions of command-line programs, answered before the virtual PC
// starts: "--help" or "-h" prints the usage, "--version" the version, both
// on standard output with exit status 0, and no port, form or alarm.
#pragma once

// When the first argument is one of them: answers it and gives true.
bool answered_help_or_version(int argc, char** argv);
