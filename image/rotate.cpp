#include "base/console.h"
#include "image/rotate.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/buffer.h"

namespace {

// A pixel of N samples moves whole; N known at compile time lets the copy inline.
template <int N>
struct FixedPixel {
  static void copy(unsigned char* dst, const unsigned char* src, std::size_t) {
    std::memcpy(dst, src, N);
  }
};
struct AnyPixel {
  static void copy(unsigned char* dst, const unsigned char* src, std::size_t comps) {
    std::memcpy(dst, src, comps);
  }
};

// Quarter turns walk the picture in tiles of up to 512 rows by a few columns: each
// output row is written as one contiguous run while the matching input column is read
// from rows that stay in cache for the tile's next columns. A plain walk in storage
// order would instead write one pixel to every output row it passes.
constexpr int tile_rows = 512;

int tile_columns(std::size_t comps) { return comps == 1 ? 64 : 16; }

// Input pixel (r, c) goes to row c, column Y - 1 - r (clockwise),
// or, when `clockwise` is false, to row X - 1 - c, column r.
template <class Pixel>
void quarter_turn(const unsigned char* in, unsigned char* out, int x_size, int y_size,
                  std::size_t comps, bool clockwise) {
  const std::size_t in_row = static_cast<std::size_t>(x_size) * comps;
  const std::size_t out_row = static_cast<std::size_t>(y_size) * comps;
  const int columns = tile_columns(comps);
  for (int r0 = 0; r0 < y_size; r0 += tile_rows) {
    const int r1 = std::min(r0 + tile_rows, y_size);
    for (int c0 = 0; c0 < x_size; c0 += columns) {
      const int c1 = std::min(c0 + columns, x_size);
      for (int c = c0; c < c1; ++c) {
        const std::size_t column = static_cast<std::size_t>(c) * comps;
        if (clockwise) {
          // Output row c from column Y - r1 onward holds input rows r1 - 1 down to r0.
          unsigned char* dst = out + static_cast<std::size_t>(c) * out_row +
                               static_cast<std::size_t>(y_size - r1) * comps;
          const unsigned char* src = in + static_cast<std::size_t>(r1 - 1) * in_row + column;
          for (int r = r1 - 1; r >= r0; --r, dst += comps, src -= in_row)
            Pixel::copy(dst, src, comps);
        } else {
          // Output row X - 1 - c from column r0 onward holds input rows r0 to r1 - 1.
          unsigned char* dst = out + static_cast<std::size_t>(x_size - 1 - c) * out_row +
                               static_cast<std::size_t>(r0) * comps;
          const unsigned char* src = in + static_cast<std::size_t>(r0) * in_row + column;
          for (int r = r0; r < r1; ++r, dst += comps, src += in_row) Pixel::copy(dst, src, comps);
        }
      }
    }
  }
}

// The pixel order of the whole block reversed, each pixel's samples kept in order.
template <class Pixel>
void half_turn(const unsigned char* in, unsigned char* out, std::size_t pixels,
               std::size_t comps) {
  unsigned char* dst = out + pixels * comps;
  for (std::size_t i = 0; i < pixels; ++i, in += comps) {
    dst -= comps;
    Pixel::copy(dst, in, comps);
  }
}

template <class Pixel>
void turn(const unsigned char* in, unsigned char* out, int x_size, int y_size,
          std::size_t comps, int rotation_angle) {
  if (rotation_angle == rotate_180)
    half_turn<Pixel>(in, out, static_cast<std::size_t>(x_size) * y_size, comps);
  else
    quarter_turn<Pixel>(in, out, x_size, y_size, comps, rotation_angle == rotate_90);
}

}  // namespace

int rotate_image(image_strct* image_buffer, int rotation_angle) {
  if (debugging) console_out("rotating picture\r\n");
  if (image_buffer == nullptr) return 1;
  image_strct& img = *image_buffer;
  if (std::int64_t{img.x_size} * img.y_size <= 0) return 2;
  if (rotation_angle != rotate_90 && rotation_angle != rotate_180 && rotation_angle != rotate_270)
    return 0;
  // Both sizes are negative, or there is no block to turn: nothing can be read.
  if (img.x_size < 0 || img.data == nullptr || img.num_components <= 0) return 1;

  const std::size_t comps = static_cast<std::size_t>(img.num_components);
  const std::size_t bytes =
      static_cast<std::size_t>(img.x_size) * static_cast<std::size_t>(img.y_size) * comps;
  unsigned char* temp_buff = allocate_pixel_block(bytes);
  if (temp_buff == nullptr) return 3;

  if (comps == 1)
    turn<FixedPixel<1>>(img.data, temp_buff, img.x_size, img.y_size, comps, rotation_angle);
  else if (comps == 3)
    turn<FixedPixel<3>>(img.data, temp_buff, img.x_size, img.y_size, comps, rotation_angle);
  else
    turn<AnyPixel>(img.data, temp_buff, img.x_size, img.y_size, comps, rotation_angle);

  if (rotation_angle != rotate_180) std::swap(img.x_size, img.y_size);
  destroy_buffer(&img);
  img.data = temp_buff;
  return 0;
}

namespace {
constexpr std::size_t band_height = 64;  // rows gathered before a quarter turn writes them
}

RowTurner::RowTurner(unsigned char* out, int width, int height, int comps, int rotation_angle)
    : out_{out},
      width_{static_cast<std::size_t>(width)},
      height_{static_cast<std::size_t>(height)},
      comps_{static_cast<std::size_t>(comps)},
      angle_{rotation_angle} {
  if (angle_ != rotate_180) band_.resize(band_height * width_ * comps_);
}

namespace {

// Moves a pixel of comps samples; one, three and four samples are known sizes, so the
// copy is a few moves rather than a call.
inline void move_pixel(unsigned char* dst, const unsigned char* src, std::size_t comps) {
  switch (comps) {
    case 1: *dst = *src; break;
    case 3: std::memcpy(dst, src, 3); break;
    case 4: std::memcpy(dst, src, 4); break;
    default: std::memcpy(dst, src, comps); break;
  }
}

}  // namespace

void RowTurner::add_row(const unsigned char* row) {
  const std::size_t r = next_row_++;
  if (angle_ == rotate_180) {
    // The row reversed pixel by pixel, into row height - 1 - r.
    unsigned char* dst = out_ + ((height_ - 1 - r) * width_ + width_) * comps_;
    for (std::size_t c = 0; c < width_; ++c, row += comps_) {
      dst -= comps_;
      move_pixel(dst, row, comps_);
    }
    return;
  }
  if (band_rows_ == 0) band_first_ = r;
  std::memcpy(band_.data() + band_rows_ * width_ * comps_, row, width_ * comps_);
  if (++band_rows_ == band_height) flush_band();
}

void RowTurner::finish() {
  if (band_rows_ > 0) flush_band();
}

// Input pixel (r, c) goes to row c, column height - 1 - r (a clockwise quarter), or
// to row width - 1 - c, column r (anticlockwise): the band's rows are one run in
// each turned row.
void RowTurner::flush_band() {
  const std::size_t in_row = width_ * comps_;
  const std::size_t out_row = height_ * comps_;
  const std::size_t r0 = band_first_, r1 = band_first_ + band_rows_;
  for (std::size_t c = 0; c < width_; ++c) {
    const unsigned char* column = band_.data() + c * comps_;
    if (angle_ == rotate_90) {
      unsigned char* dst = out_ + c * out_row + (height_ - r1) * comps_;
      for (std::size_t k = band_rows_; k-- > 0; dst += comps_) move_pixel(dst, column + k * in_row, comps_);
    } else {
      unsigned char* dst = out_ + (width_ - 1 - c) * out_row + r0 * comps_;
      for (std::size_t k = 0; k < band_rows_; ++k, dst += comps_) move_pixel(dst, column + k * in_row, comps_);
    }
  }
  band_rows_ = 0;
}
