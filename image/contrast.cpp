#include "base/console.h"
#include "image/contrast.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace {

using Histogram = std::array<std::uint32_t, 256>;

// The samples a record really holds: none when a size is not positive or there is no block.
std::size_t sample_count(const image_strct& img) {
  if (img.data == nullptr || img.x_size <= 0 || img.y_size <= 0 || img.num_components <= 0)
    return 0;
  return static_cast<std::size_t>(img.x_size) * static_cast<std::size_t>(img.y_size) *
         static_cast<std::size_t>(img.num_components);
}

// Four partial tables, so runs of equal samples do not wait on one counter.
Histogram count_samples(const unsigned char* data, std::size_t n) {
  std::array<Histogram, 4> part{};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++part[0][data[i]];
    ++part[1][data[i + 1]];
    ++part[2][data[i + 2]];
    ++part[3][data[i + 3]];
  }
  for (; i < n; ++i) ++part[0][data[i]];
  Histogram histogram{};
  for (std::size_t v = 0; v < 256; ++v)
    histogram[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
  return histogram;
}

}  // namespace

int contrast_correct(image_strct* image_in, float break_low, float break_high) {
  if (image_in == nullptr) return 1;
  // Out-of-range breaks from direct callers; the upper one falls back to 98, not 99.
  if (break_low < 0) break_low = 3.0f;
  if (break_high > 100) break_high = 98.0f;

  const std::size_t total_pixels = sample_count(*image_in);
  const Histogram histogram = count_samples(image_in->data, total_pixels);

  // Black and white samples are left out of the base but do enter the running count,
  // so the percentage can pass 100.
  std::uint64_t number_points = 0;
  for (int v = 1; v <= 254; ++v) number_points += histogram[v];
  if (number_points == 0) number_points = 1;

  int min_point = -1;
  int max_point = -1;
  std::uint64_t temp_long = 0;
  for (int i = 0; i <= 254; ++i) {
    temp_long += histogram[i];
    // Extended precision, division first: 3 / 10 * 100 lands a hair above 30.
    const long double percent =
        static_cast<long double>(temp_long) / static_cast<long double>(number_points) * 100.0L;
    // A point found at value 0 is not yet found: it moves on to value 1.
    if (min_point <= 0 && percent > break_low) min_point = i;
    if (max_point <= 0 && percent > break_high) max_point = i;
  }

  console_out("# comps %i, min %i, max %i\n", image_in->num_components, min_point, max_point);

  if (max_point <= 0) max_point = 255;
  if (min_point <= 0) min_point = 0;
  int data_range = max_point - min_point;
  if (data_range <= 0) data_range = 1;

  if (total_pixels == 0) return 0;
  // The mapping depends on the value only: one table, then one pass over the block.
  std::array<unsigned char, 256> mapped{};
  const int half = data_range / 2;
  for (int v = 0; v < 256; ++v) {
    int out;
    if (v <= min_point) out = 0;
    else if (v >= max_point) out = 255;
    else out = ((v - min_point) * 255 + half) / data_range;
    mapped[v] = static_cast<unsigned char>(out > 255 ? 255 : out);
  }
  unsigned char* data = image_in->data;
  for (std::size_t i = 0; i < total_pixels; ++i) data[i] = mapped[data[i]];
  return 0;
}
