#include "base/console.h"
#include "image/crop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/messages.h"
#include "base/buffer.h"

CropGeometry crop_geometry(int x_size, int y_size, int num_components, int left_x_crop,
                           int right_x_crop, int top_y_crop, int bot_y_crop) {
  // A negative amount is taken as 0: the copy never starts or reaches outside the old
  // block. Sizes are taken in 64 bits because the amounts can be anywhere in the int range.
  CropGeometry g;
  g.left = std::max(left_x_crop, 0);
  g.top = std::max(top_y_crop, 0);
  const int right = std::max(right_x_crop, 0), bottom = std::max(bot_y_crop, 0);
  const std::int64_t new_width = std::int64_t{x_size} - g.left - right;
  if (new_width < 0 || new_width * num_components < 0) {
    g.result = 2;
    return g;
  }
  const std::int64_t new_height = std::int64_t{y_size} - g.top - bottom;
  if (new_height < 0) {
    g.result = 3;
    return g;
  }
  g.width = static_cast<int>(new_width);
  g.height = static_cast<int>(new_height);
  return g;
}

int crop_image(image_strct* image_buffer, int left_x_crop, int right_x_crop, int top_y_crop,
               int bot_y_crop) {
  if (debugging)
    console_out("cropping picture left %i, right %i, top %i, bottom %i\r\n", left_x_crop,
                right_x_crop, top_y_crop, bot_y_crop);
  if (image_buffer == nullptr) return 1;
  image_strct& img = *image_buffer;
  const CropGeometry g = crop_geometry(img.x_size, img.y_size, img.num_components, left_x_crop,
                                       right_x_crop, top_y_crop, bot_y_crop);
  if (g.result != 0) return g.result;
  const std::size_t comps = static_cast<std::size_t>(std::max(img.num_components, 0));
  const std::size_t row_bytes = static_cast<std::size_t>(g.width) * comps;
  // A record that claims samples but has no block has nothing to copy from.
  if (img.data == nullptr && g.height > 0 && row_bytes > 0) return 1;

  // The kept rows move down to the front of the block they are in: each one lands
  // at or before where it stood, so no second block is needed and nothing can fail
  // for memory. A crop to no rows or columns keeps the block, which then holds none.
  if (row_bytes > 0 && g.height > 0) {
    const std::size_t read_delta = static_cast<std::size_t>(img.x_size) * comps;
    const unsigned char* src =
        img.data + static_cast<std::size_t>(g.top) * read_delta + static_cast<std::size_t>(g.left) * comps;
    for (int row = 0; row < g.height; ++row, src += read_delta)
      std::memmove(img.data + static_cast<std::size_t>(row) * row_bytes, src, row_bytes);
  }
  img.x_size = g.width;
  img.y_size = g.height;
  return 0;
}

namespace {

// A line is blank when no more than crop_trigger percent of its samples differ from the
// side's reference, rounded half up: failed * 100 / n + 0.5 <= trigger, kept in integers.
// With n and the trigger in int range the products stay inside 64 bits.
bool is_blank(std::int64_t failed_pixels, std::int64_t num_pixels, int crop_trigger) {
  return 200 * failed_pixels + num_pixels <= 2 * std::int64_t{crop_trigger} * num_pixels;
}

std::size_t count_differing(const unsigned char* p, std::size_t n, unsigned char value) {
  std::size_t failed = 0;
  // Fixed-length chunks let the compiler count many samples per instruction.
  constexpr std::size_t chunk = 64;
  for (; n >= chunk; n -= chunk, p += chunk) {
    unsigned in_chunk = 0;
    for (std::size_t i = 0; i < chunk; ++i) in_chunk += p[i] != value;
    failed += in_chunk;
  }
  for (std::size_t i = 0; i < n; ++i) failed += p[i] != value;
  return failed;
}

struct Layout {
  int width;
  int height;
  int comps;
  const unsigned char* data;
  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * comps; }
  const unsigned char* pixel(int row, int col) const {
    return data + static_cast<std::size_t>(row) * row_bytes() +
           static_cast<std::size_t>(col) * comps;
  }
};

// Blank rows counted from row `first`, stepping by `step` (+1 down, -1 up).
int blank_rows(const Layout& img, int first, int step, int crop_trigger) {
  const std::int64_t num_pixels = static_cast<std::int64_t>(img.row_bytes());
  const unsigned char value = num_pixels > 0 ? *img.pixel(first, 0) : 0;
  int amount = 0;
  for (int row = first; amount < img.height; row += step, ++amount) {
    const std::size_t failed =
        num_pixels > 0 ? count_differing(img.pixel(row, 0), img.row_bytes(), value) : 0;
    if (!is_blank(static_cast<std::int64_t>(failed), num_pixels, crop_trigger)) break;
  }
  return amount;
}

// Blank columns counted from column `first`, stepping by `step` (+1 right, -1 left).
// Columns are judged a block at a time: one walk down the rows counts, per byte position,
// the differing samples of a block of neighbouring columns, so the reads use whole cache
// lines instead of one pixel per row. The counts run in bytes for up to 255 rows at a time
// (many per instruction), then are added into the block's totals.
int blank_columns(const Layout& img, int first, int step, int crop_trigger) {
  const std::int64_t num_pixels = std::int64_t{img.height} * img.comps;
  const unsigned char value = num_pixels > 0 ? *img.pixel(0, first) : 0;
  const std::size_t comps = static_cast<std::size_t>(std::max(img.comps, 1));
  constexpr std::size_t lane = 16;
  const int block = static_cast<int>(std::max<std::size_t>(256 / comps, 1));
  const std::size_t block_bytes = (static_cast<std::size_t>(block) * comps + lane - 1) / lane * lane;
  std::vector<std::uint32_t> byte_failed(block_bytes);
  std::vector<std::uint8_t> recent(block_bytes);
  int amount = 0;
  while (amount < img.width) {
    const int in_block = std::min(block, img.width - amount);
    const std::size_t span = static_cast<std::size_t>(in_block) * comps;
    const std::size_t whole = span / lane * lane;
    std::fill(byte_failed.begin(), byte_failed.end(), 0);
    std::fill(recent.begin(), recent.end(), 0);
    if (num_pixels > 0) {
      // The block's columns lie side by side in memory; walk them low to high.
      const int low_col = step > 0 ? first + amount : first - (amount + in_block - 1);
      int rows_in_recent = 0;
      for (int row = 0; row < img.height; ++row) {
        const unsigned char* p = img.pixel(row, low_col);
        std::uint8_t* counts = recent.data();
        for (std::size_t k = 0; k < whole; k += lane) {
          unsigned char samples[lane];  // a local copy: the counts cannot alias it
          std::memcpy(samples, p + k, lane);
          for (std::size_t j = 0; j < lane; ++j)
            counts[k + j] = static_cast<std::uint8_t>(counts[k + j] + (samples[j] != value));
        }
        for (std::size_t k = whole; k < span; ++k)
          counts[k] = static_cast<std::uint8_t>(counts[k] + (p[k] != value));
        if (++rows_in_recent == 255 || row == img.height - 1) {
          for (std::size_t k = 0; k < span; ++k) byte_failed[k] += counts[k];
          std::fill(recent.begin(), recent.end(), 0);
          rows_in_recent = 0;
        }
      }
    }
    for (int k = 0; k < in_block; ++k) {
      // The k-th column from the edge, in the block's memory order low to high.
      const std::size_t col = static_cast<std::size_t>(step > 0 ? k : in_block - 1 - k);
      std::int64_t failed = 0;
      for (std::size_t j = 0; j < comps; ++j) failed += byte_failed[col * comps + j];
      if (!is_blank(failed, num_pixels, crop_trigger)) return amount;
      ++amount;
    }
  }
  return amount;
}

}  // namespace

int crop_blank_boarders(image_strct* image_buffer, int crop_trigger, int* crop_result) {
  console_out("cropping blank boarders below %i percent\n", crop_trigger);
  if (crop_result != nullptr) *crop_result = 0;
  if (image_buffer == nullptr) return 1;
  const image_strct& img = *image_buffer;

  // Without a block, or with a size that is not positive, every line holds no samples.
  const bool has_samples =
      img.data != nullptr && img.x_size > 0 && img.y_size > 0 && img.num_components > 0;
  const Layout layout{has_samples ? img.x_size : std::max(img.x_size, 0),
                      has_samples ? img.y_size : std::max(img.y_size, 0),
                      has_samples ? img.num_components : 0, img.data};

  // Each side is judged on the unchanged picture against its own outermost sample.
  if (debugging) console_out("top side\n");
  const int top_crop = blank_rows(layout, 0, 1, crop_trigger);
  if (debugging) console_out("bottom side\n");
  const int bottom_crop = blank_rows(layout, layout.height - 1, -1, crop_trigger);
  if (debugging) console_out("left side\n");
  const int left_crop = blank_columns(layout, 0, 1, crop_trigger);
  if (debugging) console_out("right side\n");
  const int right_crop = blank_columns(layout, layout.width - 1, -1, crop_trigger);

  if (debugging)
    console_out("cropping blanks: %i, %i, %i, %i\n", left_crop, right_crop, top_crop,
                bottom_crop);
  // A refused crop (a side blank all through) is silent: the picture stays whole.
  if (std::int64_t{left_crop} + right_crop + top_crop + bottom_crop > 0) {
    const int result = crop_image(image_buffer, left_crop, right_crop, top_crop, bottom_crop);
    if (crop_result != nullptr) *crop_result = result;
  }
  return 0;
}
