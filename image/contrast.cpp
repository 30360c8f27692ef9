#include "base/console.h"
#include "image/contrast.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>
#include <optional>
#include <utility>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define PELMORA_STRETCH_VECTORS 1
#include "base/processor.h"
#endif

namespace {

// The samples a record really holds: none when a size is not positive or there is no block.
std::size_t sample_count(const image_strct& img) {
  if (img.data == nullptr || img.x_size <= 0 || img.y_size <= 0 || img.num_components <= 0)
    return 0;
  return static_cast<std::size_t>(img.x_size) * static_cast<std::size_t>(img.y_size) *
         static_cast<std::size_t>(img.num_components);
}

// The arithmetic of the vector kernels for one value, to check them against the table.
int stretched_by_arithmetic(int v, int low, int range, std::uint32_t multiplier, int shift) {
  int x = v > low ? v - low : 0;
  if (x > range) x = range;
  const std::uint32_t n = static_cast<std::uint32_t>(x * 255 + range / 2);
  return static_cast<int>((n * multiplier) >> (16 + shift));
}

#ifdef PELMORA_STRETCH_VECTORS
// Sixteen samples at a time: clamped and offset as bytes, widened to 16-bit lanes for
// the multiply (x * 255 + range / 2 is at most 65152), the quotient taken from the high
// half of a product, packed back. Unpack and pack both work within 128-bit lanes, so
// the samples come back in their places.
void stretch_sse2(unsigned char* p, std::size_t count, int low, int range,
                  std::uint16_t multiplier, int shift) {
  const __m128i vlow = _mm_set1_epi8(static_cast<char>(low));
  const __m128i vrange = _mm_set1_epi8(static_cast<char>(range));
  const __m128i v255 = _mm_set1_epi16(255);
  const __m128i vhalf = _mm_set1_epi16(static_cast<short>(range / 2));
  const __m128i vmul = _mm_set1_epi16(static_cast<short>(multiplier));
  const __m128i vshift = _mm_cvtsi32_si128(shift);
  const __m128i zero = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i x = _mm_min_epu8(_mm_subs_epu8(v, vlow), vrange);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(x, zero), v255), vhalf);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(x, zero), v255), vhalf);
    lo = _mm_srl_epi16(_mm_mulhi_epu16(lo, vmul), vshift);
    hi = _mm_srl_epi16(_mm_mulhi_epu16(hi, vmul), vshift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_packus_epi16(lo, hi));
  }
  for (; i < count; ++i)
    p[i] = static_cast<unsigned char>(stretched_by_arithmetic(p[i], low, range, multiplier, shift));
}

[[gnu::target("avx2")]] void stretch_avx2(unsigned char* p, std::size_t count, int low, int range,
                                          std::uint16_t multiplier, int shift) {
  const __m256i vlow = _mm256_set1_epi8(static_cast<char>(low));
  const __m256i vrange = _mm256_set1_epi8(static_cast<char>(range));
  const __m256i v255 = _mm256_set1_epi16(255);
  const __m256i vhalf = _mm256_set1_epi16(static_cast<short>(range / 2));
  const __m256i vmul = _mm256_set1_epi16(static_cast<short>(multiplier));
  const __m128i vshift = _mm_cvtsi32_si128(shift);
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    const __m256i x = _mm256_min_epu8(_mm256_subs_epu8(v, vlow), vrange);
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(x, zero), v255), vhalf);
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(x, zero), v255), vhalf);
    lo = _mm256_srl_epi16(_mm256_mulhi_epu16(lo, vmul), vshift);
    hi = _mm256_srl_epi16(_mm256_mulhi_epu16(hi, vmul), vshift);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + i), _mm256_packus_epi16(lo, hi));
  }
  stretch_sse2(p + i, count - i, low, range, multiplier, shift);
}
#endif

}  // namespace

SampleHistogram::SampleHistogram() : pairs_(std::size_t{1} << 16, 0) {}

void SampleHistogram::add(const unsigned char* data, std::size_t n) {
  summed_ = false;
  std::uint32_t* pairs = pairs_.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, data + i, 8);
    // Byte order does not matter: a pair is counted for both of its values at the end.
    ++pairs[eight & 0xFFFF];
    ++pairs[(eight >> 16) & 0xFFFF];
    ++pairs[(eight >> 32) & 0xFFFF];
    ++pairs[eight >> 48];
  }
  for (; i < n; ++i) ++single_[data[i]];
}

std::uint64_t SampleHistogram::count_of(int value) const {
  if (!summed_) {
    totals_ = single_;
    for (std::size_t high = 0; high < 256; ++high) {
      std::uint64_t with_high = 0;
      for (std::size_t low = 0; low < 256; ++low) {
        const std::uint64_t c = pairs_[high << 8 | low];
        totals_[low] += c;
        with_high += c;
      }
      totals_[high] += with_high;
    }
    summed_ = true;
  }
  return totals_[static_cast<std::size_t>(value)];
}

void SampleHistogram::release() {
  count_of(0);
  std::vector<std::uint32_t>{}.swap(pairs_);
}

namespace {

// Out-of-range breaks from direct callers; the upper one falls back to 98, not 99.
void fix_breaks(float& break_low, float& break_high) {
  if (break_low < 0) break_low = 3.0f;
  if (break_high > 100) break_high = 98.0f;
}

// The running count as a percentage of the samples between black and white: extended
// precision, division first (3 / 10 * 100 lands a hair above 30).
long double percent_of(std::uint64_t running, std::uint64_t number_points) {
  return static_cast<long double>(running) / static_cast<long double>(number_points) * 100.0L;
}

}  // namespace

StretchPoints find_stretch_points(const SampleHistogram& histogram, float break_low, float break_high) {
  fix_breaks(break_low, break_high);
  // Black and white samples are left out of the base but do enter the running count,
  // so the percentage can pass 100.
  std::uint64_t number_points = 0;
  for (int v = 1; v <= 254; ++v) number_points += histogram.count_of(v);
  if (number_points == 0) number_points = 1;

  StretchPoints points;
  std::uint64_t temp_long = 0;
  for (int i = 0; i <= 254; ++i) {
    temp_long += histogram.count_of(i);
    const long double percent = percent_of(temp_long, number_points);
    // A point found at value 0 is not yet found: it moves on to value 1.
    if (points.min_point <= 0 && percent > break_low) points.min_point = i;
    if (points.max_point <= 0 && percent > break_high) points.max_point = i;
  }
  return points;
}

namespace {

// How many samples are at or below each of a few values, in one pass: a byte counter
// per lane and value, gathered every 255 steps.
constexpr std::size_t most_thresholds = 8;
using Thresholds = std::array<std::uint8_t, most_thresholds>;
using AtOrBelow = std::array<std::uint64_t, most_thresholds>;

void count_at_or_below_scalar(const unsigned char* p, std::size_t count, const Thresholds& t,
                              AtOrBelow& totals) {
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t k = 0; k < most_thresholds; ++k) totals[k] += p[i] <= t[k] ? 1 : 0;
}

#ifdef PELMORA_STRETCH_VECTORS
[[gnu::target("avx2")]] void count_at_or_below_avx2(const unsigned char* p, std::size_t count,
                                                    const Thresholds& t, AtOrBelow& totals) {
  __m256i limit[most_thresholds], sums[most_thresholds];
  for (std::size_t k = 0; k < most_thresholds; ++k) {
    limit[k] = _mm256_set1_epi8(static_cast<char>(t[k]));
    sums[k] = _mm256_setzero_si256();
  }
  const __m256i zero = _mm256_setzero_si256();
  std::size_t i = 0;
  while (i + 32 <= count) {
    __m256i lanes[most_thresholds];
    for (std::size_t k = 0; k < most_thresholds; ++k) lanes[k] = _mm256_setzero_si256();
    // At most 255 steps before a byte counter could wrap.
    const std::size_t steps = std::min<std::size_t>(255, (count - i) / 32);
    for (std::size_t n = 0; n < steps; ++n, i += 32) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
#pragma GCC unroll 8
      for (std::size_t k = 0; k < most_thresholds; ++k)  // v <= t exactly where max(v, t) == t
        lanes[k] = _mm256_sub_epi8(lanes[k], _mm256_cmpeq_epi8(_mm256_max_epu8(v, limit[k]), limit[k]));
    }
    for (std::size_t k = 0; k < most_thresholds; ++k)
      sums[k] = _mm256_add_epi64(sums[k], _mm256_sad_epu8(lanes[k], zero));
  }
  for (std::size_t k = 0; k < most_thresholds; ++k) {
    alignas(32) std::uint64_t four[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(four), sums[k]);
    totals[k] += four[0] + four[1] + four[2] + four[3];
  }
  count_at_or_below_scalar(p + i, count - i, t, totals);
}
#endif

// Exact counts of the samples at or below a few values, gathered pass by pass.
using KnownCounts = std::map<int, std::uint64_t>;

// What the known counts say of the first value from 0 to 254 whose percentage passes
// `limit`: the value, or -1 when none does; or, when they cannot tell, the values
// whose counts would (the first lies just below the lowest known value that passes).
struct FirstPassing {
  int value = -1;
  std::vector<int> needed;
};
FirstPassing first_passing(const KnownCounts& known, std::uint64_t number_points, float limit) {
  const auto passes = [&](std::uint64_t running) { return percent_of(running, number_points) > limit; };
  int below = -1;  // the highest known value that does not pass
  for (const auto& [value, running] : known) {
    if (!passes(running)) {
      below = value;
      continue;
    }
    // The share only grows: the first lies above `below` and at or below `value`.
    if (value == 0 || below == value - 1) return {value, {}};
    FirstPassing unknown;
    for (int v = value - 1; v > below && v >= value - 3; --v) unknown.needed.push_back(v);
    return unknown;
  }
  return {};  // 254 is always known: none passes
}

// Where the sample puts a point (255: none), and the values counted around it first.
void ask_around(int guess, std::vector<int>& ask) {
  const int centre = std::min(guess, 254);
  for (int v = std::max(0, centre - 1); v <= std::min(254, centre + 1); ++v) ask.push_back(v);
}

}  // namespace

std::optional<StretchPoints> stretch_points_from_sample(const SampleHistogram& sample,
                                                        const unsigned char* samples,
                                                        std::size_t count, float break_low,
                                                        float break_high) {
  fix_breaks(break_low, break_high);
  if (samples == nullptr || count == 0) return std::nullopt;
  // Where the sample puts each point (255: nowhere); a point the search moved on from
  // value 0 to 1 is looked for around 1, which takes in 0.
  const StretchPoints guess = find_stretch_points(sample, break_low, break_high);
  const int guess_low = guess.min_point < 0 ? 255 : guess.min_point;
  const int guess_high = guess.max_point < 0 ? 255 : guess.max_point;
  // 0 and 254 give the base (the samples between black and white); then the values
  // around each guess. A pass that cannot tell a point asks for the values just below
  // the lowest known one that passes; after three passes the caller counts everything.
  std::vector<int> ask{0, 254};
  ask_around(guess_low, ask);
  ask_around(guess_high, ask);
  KnownCounts known;
  for (int pass = 0; pass < 3; ++pass) {
    Thresholds t{};
    std::size_t n = 0;
    for (const int v : ask)
      if (known.count(v) == 0 && std::find(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), v) ==
                                     t.begin() + static_cast<std::ptrdiff_t>(n))
        t[n++] = static_cast<std::uint8_t>(v);
    for (std::size_t k = n; k < most_thresholds; ++k) t[k] = t[0];  // the rest count again
    AtOrBelow at_or_below{};
#ifdef PELMORA_STRETCH_VECTORS
    if (processor_has_avx2())
      count_at_or_below_avx2(samples, count, t, at_or_below);
    else
#endif
      count_at_or_below_scalar(samples, count, t, at_or_below);
    for (std::size_t k = 0; k < n; ++k) known[t[k]] = at_or_below[k];
    std::uint64_t number_points = known.at(254) - known.at(0);
    if (number_points == 0) number_points = 1;
    const FirstPassing low = first_passing(known, number_points, break_low);
    const FirstPassing high = first_passing(known, number_points, break_high);
    if (low.needed.empty() && high.needed.empty()) {
      // As the search leaves them: a point first passed at value 0 moves on to value 1.
      const auto settle = [](int first) { return first == 0 ? 1 : first; };
      return StretchPoints{settle(low.value), settle(high.value)};
    }
    ask = low.needed;
    ask.insert(ask.end(), high.needed.begin(), high.needed.end());
  }
  return std::nullopt;
}

ContrastStretch::ContrastStretch(const SampleHistogram& histogram, int num_components,
                                 float break_low, float break_high)
    : ContrastStretch(find_stretch_points(histogram, break_low, break_high), num_components) {}

ContrastStretch::ContrastStretch(StretchPoints points, int num_components) {
  int min_point = points.min_point;
  int max_point = points.max_point;
  console_out("# comps %i, min %i, max %i\n", num_components, min_point, max_point);

  if (max_point <= 0) max_point = 255;
  if (min_point <= 0) min_point = 0;
  int data_range = max_point - min_point;
  if (data_range <= 0) data_range = 1;

  // The mapping depends on the value only: one table.
  const int half = data_range / 2;
  for (int v = 0; v < 256; ++v) {
    int out;
    if (v <= min_point) out = 0;
    else if (v >= max_point) out = 255;
    else out = ((v - min_point) * 255 + half) / data_range;
    mapped_[static_cast<std::size_t>(v)] = static_cast<unsigned char>(out > 255 ? 255 : out);
  }

#ifdef PELMORA_STRETCH_VECTORS
  // The division by the range as a multiply and a shift, where one gives exactly the
  // table for every value (a few ranges have none; they are looked up).
  low_ = min_point;
  range_ = data_range;
  for (int shift = 0; shift < 16 && !vectors_; ++shift) {
    const std::uint64_t multiplier =
        ((std::uint64_t{1} << (16 + shift)) + static_cast<std::uint64_t>(data_range) - 1) /
        static_cast<std::uint64_t>(data_range);
    if (multiplier > 0xFFFF) continue;
    bool exact = true;
    for (int v = 0; v < 256 && exact; ++v)
      exact = stretched_by_arithmetic(v, low_, range_, static_cast<std::uint32_t>(multiplier), shift) ==
              mapped_[static_cast<std::size_t>(v)];
    if (exact) {
      vectors_ = true;
      multiplier_ = static_cast<std::uint16_t>(multiplier);
      shift_ = shift;
    }
  }
#endif
}

void ContrastStretch::apply(unsigned char* data, std::size_t count) const {
#ifdef PELMORA_STRETCH_VECTORS
  if (vectors_) {
    if (processor_has_avx2())
      stretch_avx2(data, count, low_, range_, multiplier_, shift_);
    else
      stretch_sse2(data, count, low_, range_, multiplier_, shift_);
    return;
  }
#endif
  for (std::size_t i = 0; i < count; ++i) data[i] = mapped_[data[i]];
}

int contrast_correct(image_strct* image_in, float break_low, float break_high) {
  if (image_in == nullptr) return 1;
  const std::size_t total_pixels = sample_count(*image_in);
  SampleHistogram histogram;
  histogram.add(image_in->data, total_pixels);
  const ContrastStretch stretch{histogram, image_in->num_components, break_low, break_high};
  if (total_pixels == 0) return 0;
  stretch.apply(image_in->data, total_pixels);  // in place, one pass over the block
  return 0;
}
