#pragma once

// Writes the usage line on standard error and ends the process with status 1.
[[noreturn]] void usage();
