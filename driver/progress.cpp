#include "driver/progress.h"

#include <unistd.h>

#include <cstdio>

#include "driver/options.h"

ProgressMeter::ProgressMeter(bool asked, int pictures)
    : shown_{asked && ::isatty(2) == 1}, pictures_{pictures}, start_{std::chrono::steady_clock::now()} {}

ProgressMeter::~ProgressMeter() { clear(); }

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

void ProgressMeter::draw() {
  if (!shown_) return;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = seconds > 0 ? done_ / seconds : 0;
  const int left = rate > 0 ? static_cast<int>((pictures_ - done_) / rate + 0.5) : 0;
  std::fflush(stdout);
  std::fprintf(stderr, "\r\033[Kpelmora: %d of %d pictures, %.1f a second, %d s left", done_,
               pictures_, rate, left);
  std::fflush(stderr);
  on_line_ = true;
}

int picture_words(const char* const* words, int count) {
  int pictures = 0;
  for (int n = 1; n < count; ++n) {
    const int values = option_value_words(words[n]);
    if (values < 0)
      ++pictures;
    else
      n += values;
  }
  return pictures;
}
