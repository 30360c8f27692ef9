/*
 * Finds the run's picture words once, at construction, then rewrites a single stderr line from
 * that count, the pictures done and the time since construction. Drawing sets on_line_, which
 * tells clear() and the destructor whether there is a line to erase.
 */
#include "driver/progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "driver/options.h"

namespace {

bool names_a_file(const char* word) {
  struct stat info {};
  return ::stat(word, &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace

ProgressMeter::ProgressMeter(bool asked, const char* const* words, int count)
    : shown_{asked && ::isatty(2) == 1}, start_{std::chrono::steady_clock::now()} {
  // A hidden meter leaves counted_ empty, so counts() is false for every word.
  if (!shown_) return;
  // The words check_arg takes as pictures or weights: no option keyword and no
  // option's value. Of those, the ones that name files are the pictures to come.
  for (int n = 1; n < count; ++n) {
    const int values = option_value_words(words[n]);
    // Zero or more marks an option keyword, whose values are skipped; the loop's own step passes
    // the keyword.
    if (values >= 0)
      n += values;
    else if (names_a_file(words[n]))
      counted_.push_back(words[n]);
  }
}

ProgressMeter::~ProgressMeter() { clear(); }

bool ProgressMeter::counts(const char* word) const {
  return std::find(counted_.begin(), counted_.end(), word) != counted_.end();
}

void ProgressMeter::start() { draw(); }

void ProgressMeter::clear() {
  if (!on_line_) return;
  std::fflush(stdout);
  std::fputs("\r\033[K", stderr);
  on_line_ = false;
}

void ProgressMeter::picture_done() {
  ++done_;
  draw();
}

void ProgressMeter::redraw() { draw(); }

void ProgressMeter::draw() {
  if (!shown_) return;
  const int pictures = static_cast<int>(counted_.size());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? done_ / seconds : 0;
  // Rounded to the nearest second: 3 of 7 done in 5 s is 0.6 a second, and 4 / 0.6 = 6.67 shows 7.
  const int left = rate > 0 ? static_cast<int>((pictures - done_) / rate + 0.5) : 0;
  std::fflush(stdout);
  std::fprintf(stderr, "\r\033[Kpelmora: %d of %d pictures, %.1f a second, %d s left", done_, pictures,
               rate, left);
  std::fflush(stderr);
  on_line_ = true;
}
