#include "image/smooth.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/messages.h"
#include "image/buffer.h"

namespace {

// (v + 127) / 256: a result exactly half-way between two integers goes down.
// Out-of-range weights (reachable only through direct calls) are kept in 0..255.
inline unsigned char weighted_sample(int v) {
  const int q = (v + 127) / 256;
  return static_cast<unsigned char>(q > 255 ? 255 : (q < 0 ? 0 : q));
}

// With weights of 0 or more that add up to 256, side * S + center * p is at
// most 256 * 255 and (v + 127) / 256 at most 255: the sum fits 16 bits, so
// the compiler can work on many samples at once.
template <int per_comp>
void smooth_row_3x3(const unsigned char* __restrict above, const unsigned char* __restrict row,
                    const unsigned char* __restrict below, unsigned char* __restrict dst,
                    std::size_t first, std::size_t last, std::uint16_t center, std::uint16_t side) {
  for (std::size_t i = first; i < last; ++i) {
    const std::uint16_t s = static_cast<std::uint16_t>(
        above[i - per_comp] + above[i] + above[i + per_comp] + row[i - per_comp] +
        row[i + per_comp] + below[i - per_comp] + below[i] + below[i + per_comp]);
    const std::uint16_t v = static_cast<std::uint16_t>(side * s + center * row[i] + 127);
    dst[i] = static_cast<unsigned char>(v >> 8);
  }
}

// Any weights (direct calls may pass weights outside 1..99): 32-bit sums, clamped.
void smooth_row_3x3_any(const unsigned char* above, const unsigned char* row,
                        const unsigned char* below, unsigned char* dst, std::size_t first,
                        std::size_t last, std::size_t per_comp, int center, int side) {
  for (std::size_t i = first; i < last; ++i) {
    const int s = above[i - per_comp] + above[i] + above[i + per_comp] + row[i - per_comp] +
                  row[i + per_comp] + below[i - per_comp] + below[i] + below[i + per_comp];
    dst[i] = weighted_sample(side * s + center * row[i]);
  }
}

// The 3 x 3 box: each inner sample against the same component of its eight
// neighbours. The sum walks whole rows, so the components of a pixel share one loop.
void smooth_3x3(const unsigned char* in, unsigned char* out, int x_size, int y_size,
                int per_comp, int center, int side) {
  const std::size_t per_row = static_cast<std::size_t>(x_size) * per_comp;
  std::memcpy(out, in, per_row);  // row 0
  if (y_size == 1) return;
  const bool fits_16_bits = side >= 0 && center >= 0 && center + 8 * side == 256;
  for (int r = 1; r < y_size - 1; ++r) {
    const unsigned char* above = in + (r - 1) * per_row;
    const unsigned char* row = above + per_row;
    const unsigned char* below = row + per_row;
    unsigned char* dst = out + r * per_row;
    std::memcpy(dst, row, per_comp);  // first pixel
    if (x_size > 1) {
      const std::size_t first = per_comp, last = per_row - per_comp;
      const auto c16 = static_cast<std::uint16_t>(center), s16 = static_cast<std::uint16_t>(side);
      if (fits_16_bits && per_comp == 3)
        smooth_row_3x3<3>(above, row, below, dst, first, last, c16, s16);
      else if (fits_16_bits && per_comp == 1)
        smooth_row_3x3<1>(above, row, below, dst, first, last, c16, s16);
      else
        smooth_row_3x3_any(above, row, below, dst, first, last, per_comp, center, side);
      std::memcpy(dst + last, row + last, per_comp);  // last pixel
    }
  }
  const std::size_t last_row = (y_size - 1) * per_row;
  std::memcpy(out + last_row, in + last_row, per_row);
}

// Other box sizes: the box spans rows and columns from -(box-1)/2 to +box/2
// around the sample (an even box reaches one further down and right), and the
// rows and columns within reach of an edge are copied unchanged.
void smooth_box(const unsigned char* in, unsigned char* out, int x_size, int y_size,
                int per_comp, int center, int side, int box) {
  const int before = (box - 1) / 2;
  const int after = box / 2;
  const std::size_t per_row = static_cast<std::size_t>(x_size) * per_comp;
  std::memcpy(out, in, per_row * y_size);
  for (int r = before; r < y_size - after; ++r) {
    for (int c = before; c < x_size - after; ++c) {
      for (int k = 0; k < per_comp; ++k) {
        const std::size_t at = r * per_row + static_cast<std::size_t>(c) * per_comp + k;
        int s = 0;
        for (int dr = -before; dr <= after; ++dr)
          for (int dc = -before; dc <= after; ++dc)
            s += in[(r + dr) * per_row + static_cast<std::size_t>(c + dc) * per_comp + k];
        s -= in[at];
        out[at] = weighted_sample(side * s + center * in[at]);
      }
    }
  }
}

}  // namespace

int smooth_image(image_strct* image_buffer, int center_weight, int box_size) {
  if (debugging) std::printf("smoothing image\n");
  if (image_buffer == nullptr) return 1;
  // A box of one pixel has no neighbours to share weight with: nothing to do.
  if (box_size < 2) return 0;

  const int neighbours = box_size * box_size - 1;
  const int c = (center_weight * 256 + 50) / 100;
  const int side = (256 - c) / neighbours;
  const int center = 256 - side * neighbours;
  if (side == 0) {
    std::printf("EXITING: box = %i, center = %i, side weight = %i\n", box_size, center, side);
    return 0;
  }
  if (debugging) std::printf("center = %i, side weight = %i\n", center, side);

  image_strct new_image{};
  if (create_buffer(&new_image, image_buffer->x_size, image_buffer->y_size,
                    image_buffer->num_components) != 0)
    return 2;

  const int per_comp = image_buffer->num_components;
  const int num_comp = per_comp;
  const int per_row = image_buffer->num_components * image_buffer->x_size;
  if (debugging) std::printf("# comp %i, per_comp %i, per_row %i\n", num_comp, per_comp, per_row);
  // A record with sizes but no block has nothing to read: it is refused like a
  // block that cannot be made, after the same weight and buffer lines.
  if (image_buffer->data == nullptr) {
    destroy_buffer(&new_image);
    return 2;
  }

  if (box_size == 3)
    smooth_3x3(image_buffer->data, new_image.data, image_buffer->x_size, image_buffer->y_size,
               per_comp, center, side);
  else
    smooth_box(image_buffer->data, new_image.data, image_buffer->x_size, image_buffer->y_size,
               per_comp, center, side, box_size);

  std::free(image_buffer->data);
  image_buffer->data = new_image.data;
  return 0;
}
