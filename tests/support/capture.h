// Captures what the code under test prints on standard output or standard error.
#pragma once

#include <string>
#include <vector>

class StreamCapture {
 public:
  explicit StreamCapture(int fd);  // 1 standard output, 2 standard error
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  // Ends the capture (once) and returns everything printed meanwhile.
  std::string text();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs the built pelmora with the given words in directory cwd.
RunResult run_pelmora(const std::vector<std::string>& words, const std::string& cwd);
