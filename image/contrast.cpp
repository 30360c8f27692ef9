#include "base/console.h"
#include "image/contrast.h"

#include <cstdio>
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

ContrastStretch::ContrastStretch(const SampleHistogram& histogram, int num_components,
                                 float break_low, float break_high) {
  // Out-of-range breaks from direct callers; the upper one falls back to 98, not 99.
  if (break_low < 0) break_low = 3.0f;
  if (break_high > 100) break_high = 98.0f;

  // Black and white samples are left out of the base but do enter the running count,
  // so the percentage can pass 100.
  std::uint64_t number_points = 0;
  for (int v = 1; v <= 254; ++v) number_points += histogram.count_of(v);
  if (number_points == 0) number_points = 1;

  int min_point = -1;
  int max_point = -1;
  std::uint64_t temp_long = 0;
  for (int i = 0; i <= 254; ++i) {
    temp_long += histogram.count_of(i);
    // Extended precision, division first: 3 / 10 * 100 lands a hair above 30.
    const long double percent =
        static_cast<long double>(temp_long) / static_cast<long double>(number_points) * 100.0L;
    // A point found at value 0 is not yet found: it moves on to value 1.
    if (min_point <= 0 && percent > break_low) min_point = i;
    if (max_point <= 0 && percent > break_high) max_point = i;
  }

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
