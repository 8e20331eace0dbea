// The conventions of command-line programs, answered before the virtual PC
// starts: "--help" or "-h" prints the usage, "--version" the version, both
// on standard output with exit status 0; a first word written as other
// programs write their options ("-tx", "--send", "/?") is a usage error,
// told on standard error with exit status 1.  No port, form or alarm.
#pragma once

// When the first argument is one of them: answers it and gives the exit
// status; -1 when the run goes on.
int answer_without_a_run(int argc, char** argv);
