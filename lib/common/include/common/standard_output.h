#pragma once

#include <ostream>

// Makes a standard output that no one reads an error the run tells at its end, instead of a
// SIGPIPE that kills it before its table is written: ignores SIGPIPE, gives each of the three
// standard descriptors that is closed a stand-in (so that no file the run opens takes its
// number and receives its lines) on which writing fails, and has `out`, the program's stream
// on standard output, write there and keep the reason of its first failed write. Called first
// in main, with std::cout.
void watch_standard_output(std::ostream& out);

// `status`, unless it is 0 and a write to standard output failed (`out`, the stream given to
// watch_standard_output, is flushed first): then the line "cannot write to standard output:
// reason" on `errors`, and 1.
int status_after_standard_output(int status, std::ostream& out, std::ostream& errors);
