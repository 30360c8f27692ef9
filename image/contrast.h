// Contrast stretch between two histogram breaks (percent of the samples).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/image_types.h"

// Stretches all samples, in place, so the lower break becomes 0 and the upper 255.
// A break_low below 0 counts as 3, a break_high above 100 as 98. 1 null record, else 0.
int contrast_correct(image_strct* image_in, float break_low, float break_high);

// How often each sample value occurs, counted piece by piece: a reader's rows can be
// counted while they are in the cache, as they arrive.
class SampleHistogram {
 public:
  SampleHistogram();
  void add(const unsigned char* samples, std::size_t count);
  // Each value's count; the tables are summed up on the first call, after every add.
  std::uint64_t count_of(int value) const;
  // Sums the counts up and frees the pair table: count_of still answers, add may not
  // be called again.
  void release();

 private:
  // Samples are counted two at a time, by the pair they make: half the counter
  // updates of one table of values, and a photograph's neighbouring samples make
  // few pairs, so the table's busy part stays in the cache. A piece's odd samples
  // are counted alone.
  std::vector<std::uint32_t> pairs_;  // a picture block holds fewer than 2^32 samples
  std::array<std::uint64_t, 256> single_{};
  mutable std::array<std::uint64_t, 256> totals_{};
  mutable bool summed_ = false;
};

// The two points the stretch's search finds, as it leaves them: the first value whose
// running count passes the lower break, and the upper; -1 where none does (a point
// found at value 0 moves on to 1).
struct StretchPoints {
  int min_point = -1;
  int max_point = -1;
  bool operator==(const StretchPoints&) const = default;
};
// The search of contrast_correct over a histogram (the breaks fixed up as it fixes them).
StretchPoints find_stretch_points(const SampleHistogram& histogram, float break_low, float break_high);

// The same points from a sample of a picture's samples (every few rows) and one pass
// over all of them that counts exactly, at or below a few values around where the
// sample puts each point, what the search needs there: the points the search over
// the whole histogram would find, or none when the counts near the sample's points
// cannot tell (then the whole histogram must be counted).
std::optional<StretchPoints> stretch_points_from_sample(const SampleHistogram& sample,
                                                        const unsigned char* samples,
                                                        std::size_t count, float break_low,
                                                        float break_high);

// The stretch contrast_correct applies, found from a picture's histogram: the value
// each sample becomes. Applying it to the samples in any order, piece by piece, gives
// what contrast_correct gives for the whole picture.
class ContrastStretch {
 public:
  // Prints the points found ("# comps ..."), as contrast_correct does, with the
  // picture's num_components; the breaks are fixed up as contrast_correct fixes them.
  ContrastStretch(const SampleHistogram& histogram, int num_components, float break_low,
                  float break_high);
  // The same from the points the search found (prints them likewise).
  ContrastStretch(StretchPoints points, int num_components);
  void apply(unsigned char* samples, std::size_t count) const;
  unsigned char operator[](int value) const { return mapped_[static_cast<std::size_t>(value)]; }

 private:
  std::array<unsigned char, 256> mapped_{};
  // The stretch as arithmetic for the vector kernels: x = min(max(v - low, 0), range),
  // then ((x * 255 + range / 2) * multiplier) >> (16 + shift). `vectors` only when
  // that was checked to give mapped_ for every value.
  bool vectors_ = false;
  int low_ = 0, range_ = 1;
  std::uint16_t multiplier_ = 0;
  int shift_ = 0;
};
