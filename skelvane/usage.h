#pragma once

// Prints the five usage lines on standard error and ends the process with status 1.
[[noreturn]] void usage();
