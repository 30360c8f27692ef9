// Text for the person running pelmora. Progress lines go to standard output and
// failures to standard error; standard output is flushed before anything is
// written to standard error, so a log of both streams reads in the order of the work.
#pragma once

#include <string>
#include <vector>

// --quiet: nothing is written to standard output.
extern bool console_quiet;

// Writes to standard output (unless quiet).
[[gnu::format(printf, 1, 2)]] void console_out(const char* format, ...);
// Writes to standard error after flushing standard output.
[[gnu::format(printf, 1, 2)]] void console_error(const char* format, ...);

// Console text kept for later, in the order it was written.
struct ConsoleChunk {
  int stream;  // 1 standard output, 2 standard error
  std::string text;
};
using ConsoleLog = std::vector<ConsoleChunk>;

// While one of these lives, the console text of its thread is kept in log
// instead of being written (text written elsewhere keeps going to the streams).
class ConsoleCapture {
 public:
  explicit ConsoleCapture(ConsoleLog& log);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

 private:
  ConsoleLog* saved_;
};

// The log this thread's console text is kept in, or null. A thread that works for
// another (the encoding half of a picture) keeps its text in the same log, taking
// turns with it: only one of them prints at a time.
ConsoleLog* console_capture();

// Writes kept text to its streams, in its order.
void replay(const ConsoleLog& log);
