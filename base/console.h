// Text for the person running pelmora. Progress lines go to standard output and
// failures to standard error; standard output is flushed before anything is
// written to standard error, so a log of both streams reads in the order of the work.
#pragma once

// Writes to standard error after flushing standard output.
[[gnu::format(printf, 1, 2)]] void console_error(const char* format, ...);
