// Console text kept for later: a capture that passes its text on in pieces, and held
// text that goes on in a temporary file past its memory limit and comes back in order.
#include "base/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// Everything written to standard output and standard error meanwhile, in the one
// order both streams were written in.
class BothStreams {
 public:
  BothStreams() {
    std::fflush(stdout);
    out_ = ::dup(1);
    err_ = ::dup(2);
    file_ = ::open(dir_.file("both").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ::dup2(file_, 1);
    ::dup2(file_, 2);
  }
  ~BothStreams() { restore(); }
  BothStreams(const BothStreams&) = delete;
  BothStreams& operator=(const BothStreams&) = delete;
  std::string text() {
    restore();
    const std::vector<std::uint8_t> bytes = read_file_bytes(dir_.file("both"));
    return {bytes.begin(), bytes.end()};
  }

 private:
  void restore() {
    if (out_ < 0) return;
    std::fflush(stdout);
    ::dup2(out_, 1);
    ::dup2(err_, 2);
    ::close(out_);
    ::close(err_);
    ::close(file_);
    out_ = -1;
  }
  TempDir dir_;
  int out_ = -1, err_ = -1, file_ = -1;
};

// Lines on both streams, as a word that prints without end would write them.
void print_lines(int count) {
  for (int i = 0; i < count; ++i)
    if (i % 3 == 0)
      console_error("line %d of standard error\n", i);
    else
      console_out("line %d of standard output\n", i);
}

// The log's text with each change of stream marked, wherever its chunks were cut.
void add_marked(std::string& all, int& stream, const ConsoleLog& log) {
  for (const ConsoleChunk& c : log) {
    if (c.stream != stream) all += c.stream == 2 ? "<2>" : "<1>";
    stream = c.stream;
    all += c.text;
  }
}

TEST(ConsoleCapture, PassesItsTextOnInPiecesOfBoundedSize) {
  ConsoleLog whole;
  {
    const ConsoleCapture keep{whole};
    print_lines(5000);
  }
  std::string expected;
  int expected_stream = 0;
  add_marked(expected, expected_stream, whole);
  ConsoleLog log;
  std::string passed;
  int stream = 0;
  int pieces = 0;
  {
    const ConsoleCapture keep{log, 1000, [&](ConsoleLog& piece) {
                                std::size_t bytes = 0;
                                for (const ConsoleChunk& c : piece) bytes += c.text.size();
                                EXPECT_LE(bytes, 1000u + 40u);  // the limit and one line
                                add_marked(passed, stream, piece);
                                ++pieces;
                              }};
    print_lines(5000);
  }
  EXPECT_GT(pieces, 100);
  add_marked(passed, stream, log);
  EXPECT_TRUE(passed == expected);
}

TEST(HeldConsoleText, SpillsPastItsLimitAndWritesOutInOrder) {
  ConsoleLog lines;
  {
    const ConsoleCapture keep{lines};
    print_lines(20000);
  }
  std::string expected;
  {
    BothStreams both;
    for (const ConsoleChunk& c : lines) write_to_stream(c.stream, c.text);
    expected = both.text();
  }
  for (const std::size_t limit : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 30}) {
    SCOPED_TRACE(limit);
    const std::size_t before = HeldConsoleText::total_in_memory();
    HeldConsoleText held{limit};
    for (const ConsoleChunk& c : lines) held.add(c.stream, c.text);
    EXPECT_EQ(held.spilled(), limit < expected.size());
    EXPECT_LE(held.bytes_in_memory(), limit);
    BothStreams both;
    held.write_out();
    EXPECT_EQ(both.text(), expected);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(HeldConsoleText::total_in_memory(), before);
  }
}

// Many held texts, each within its own limit, together within the process's.
TEST(HeldConsoleText, AllHeldTextsTogetherStayWithinTheProcessLimit) {
  const std::string megabyte(std::size_t{1} << 20, 'x');
  std::vector<HeldConsoleText> held;
  held.reserve(24);
  for (int i = 0; i < 24; ++i) {
    held.emplace_back(std::size_t{2} << 20);
    held.back().add(1, megabyte);
  }
  EXPECT_LE(HeldConsoleText::total_in_memory(), HeldConsoleText::total_memory_limit);
  EXPECT_TRUE(held.back().spilled());
  EXPECT_FALSE(held.front().spilled());
}

}  // namespace
