// --progress: a one-line meter on standard error, redrawn in place, when standard
// error is a terminal (nothing otherwise): pictures done of all, pictures a second,
// and the time left. It counts the words that name files when the run begins, so
// a weight word or a name of no file is not counted as a picture to come.
#pragma once

#include <chrono>
#include <vector>

class ProgressMeter {
 public:
  // words[1..count-1] are the words of the run, as check_arg takes them.
  ProgressMeter(bool asked, const char* const* words, int count);
  ~ProgressMeter();
  ProgressMeter(const ProgressMeter&) = delete;
  ProgressMeter& operator=(const ProgressMeter&) = delete;

  // True when the meter is drawn (asked for, on a terminal).
  bool shown() const { return shown_; }
  // True when the word, one of the run's own (compared by address), is a picture
  // word the meter counts.
  bool counts(const char* word) const;

  // Draws the meter before the first word: "0 of N pictures".
  void start();
  // Takes the meter off the line before other text is written.
  void clear();
  // One more counted picture word is done: the meter is drawn again.
  void picture_done();
  // Draws the meter again after text, with no more pictures done.
  void redraw();

 private:
  void draw();

  bool shown_;
  bool on_line_ = false;
  std::vector<const char*> counted_;  // the words that name files, in word order
  int done_ = 0;
  std::chrono::steady_clock::time_point start_;
};
