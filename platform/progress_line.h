// The figures of a one-line progress display, for terminals that cannot show
// the status form (too small, "dumb", or asked for with KESTREL_PROGRESS=line):
// the status form's progress routine reports them, the terminal shows them
// as one line, rewritten in place.
#pragma once
#include <cstdint>
#include <string>

struct progress_line_figures {
  uint32_t done = 0;  // bytes of the file there (on the receiver) or sent
  uint32_t total = 0; // the whole file
  uint32_t bps = 0;   // measured, ten line bits a byte; 0 = not known yet
  bool any = false;   // false until the first report
};

void progress_line_report(uint32_t done, uint32_t total, uint32_t bps);
progress_line_figures progress_line_latest();
// What the one-line display says below the figures once the run waits for
// a key (the form's "HIT me ..."); "" while it does not.
void progress_line_prompt(const char* text);
std::string progress_line_prompt_text();
// "  51200/204800 bytes  25%  9600 bps  02:40 left", at most width characters.
std::string progress_line_text(const progress_line_figures& figures, int width);
