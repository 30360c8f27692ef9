// --progress: a one-line meter on standard error, redrawn in place, when standard
// error is a terminal (nothing otherwise): pictures done of all, pictures a second,
// and the time left.
#pragma once

#include <chrono>

class ProgressMeter {
 public:
  ProgressMeter(bool asked, int pictures);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // Takes the meter off the line before other text is written.
  void clear();
  // One more picture word is done: the meter is drawn again.
  void picture_done();

 private:
  void draw();

  bool shown_;
  bool on_line_ = false;
  int pictures_;
  int done_ = 0;
  std::chrono::steady_clock::time_point start_;
};

// How many words of the command line are picture (or weight) words, as check_arg
// will take them: every word that is no option keyword and no option's value.
int picture_words(const char* const* words, int count);
