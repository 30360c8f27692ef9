// Text for the person running pelmora. Progress lines go to standard output and
// failures to standard error; standard output is flushed before anything is
// written to standard error, so a log of both streams reads in the order of the work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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
  // What a capture does with its text when it has kept more than its limit: it
  // takes the text out of the log (sends it on, or holds it elsewhere).
  using PassOn = std::function<void(ConsoleLog&)>;

  explicit ConsoleCapture(ConsoleLog& log);
  // The same, but whenever this thread has kept more than pass_on_past bytes in the
  // log since the last time, the log is handed to pass_on and then emptied: a word
  // that prints without end is held in bounded memory.
  ConsoleCapture(ConsoleLog& log, std::size_t pass_on_past, PassOn pass_on);
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

 private:
  ConsoleLog* saved_;
  std::size_t saved_kept_;
  std::size_t saved_past_;
  PassOn* saved_pass_on_;
  PassOn pass_on_;
};

// The log this thread's console text is kept in, or null. A thread that works for
// another (the encoding half of a picture) keeps its text in the same log, taking
// turns with it: only one of them prints at a time.
ConsoleLog* console_capture();

// Writes kept text to its streams, in its order.
void replay(const ConsoleLog& log);

// Writes text to its stream now, past any capture (standard output flushed first
// for standard error): for text whose turn has come.
void write_to_stream(int stream, std::string_view text);

// Console text held back until its turn (the later words of a batch), in bounded
// memory: past memory_limit bytes of its own, or when all the held texts together
// hold total_memory_limit, the text goes on in a temporary file (deleted as soon as
// it is made), and is read back in its order when written out. When no such file can
// be had the text stays in memory: out of bounds rather than lost.
class HeldConsoleText {
 public:
  // 256 KiB: a picture's own text is a few hundred bytes, so only a word that prints
  // far beyond the ordinary ever spills; 16 MiB for all held texts of a process.
  static constexpr std::size_t default_memory_limit = std::size_t{256} << 10;
  static constexpr std::size_t total_memory_limit = std::size_t{16} << 20;

  explicit HeldConsoleText(std::size_t memory_limit = default_memory_limit)
      : memory_limit_{memory_limit} {}
  ~HeldConsoleText();
  HeldConsoleText(HeldConsoleText&& other) noexcept;
  HeldConsoleText& operator=(HeldConsoleText&&) = delete;
  HeldConsoleText(const HeldConsoleText&) = delete;
  HeldConsoleText& operator=(const HeldConsoleText&) = delete;

  void add(int stream, std::string_view text);
  // Takes every chunk of the log (the log stays as it is).
  void add(const ConsoleLog& log);
  bool empty() const { return memory_.empty() && spilled_bytes_ == 0 && after_.empty(); }
  // Writes everything held to its streams, in its order, and holds nothing after.
  void write_out();

  std::size_t bytes_in_memory() const { return in_memory_; }
  bool spilled() const { return spilled_bytes_ > 0; }
  // The bytes every held text of this process keeps in memory.
  static std::size_t total_in_memory();

 private:
  bool spill(int stream, std::string_view text);
  void keep_in_memory(ConsoleLog& log, int stream, std::string_view text);
  void forget();

  std::size_t memory_limit_;
  ConsoleLog memory_;  // the text before any was spilled
  std::size_t in_memory_ = 0;
  int spill_fd_ = -1;
  std::uint64_t spilled_bytes_ = 0;
  bool spill_failed_ = false;
  ConsoleLog after_;  // text after the spill file failed, kept in memory
};
