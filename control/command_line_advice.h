// What the run's last line says about a command line that probably did not
// say what was meant: options written as separate words, a first word with
// no option at all (which makes the run a receive), a first word written as
// other programs write their options, a "/baud=" value that was not taken, a
// file to send that cannot be had.
#pragma once
#include <cstdint>
#include <string>

// The words after the program's name as they were typed, before the option
// word is lower-cased.
void remember_typed_words(int argc, char** argv);
// The i-th of them (0: the option word); empty when there is none.
std::string typed_word(size_t i);

// Why the file to send could not be had: "\"TEN.BIN\": No such file or
// directory", "\"photos\" is a directory"; for a sender with no file named,
// what to add.
std::string why_no_file_to_send();
// Words after the first that hold options: what the first of them was taken
// as, and the command line that was likely meant.  Empty when none does.
std::string separate_options_note(bool sender);
// A receive that heard from no sender, whose first word held no option:
// how to send instead.  Empty when that is not the case.
std::string no_option_note(bool sender, bool announced);
// A first word that begins with "-" or "/?", as other programs take their
// options: that it is none of this program's, and what was likely meant
// ("-tx": kestrel /tx FILE).  Empty for any other first word, which the run
// reads as its option word.
std::string foreign_option_hint();
// A "/baud=" value not taken: which speeds are, and what the line ran at.
std::string refused_baud_note(uint32_t detected_bps);
// No "/baud=" was taken and the virtual UART paced the line at the label a
// pty is made with: how to run it unpaced.
std::string nominal_pace_note();
