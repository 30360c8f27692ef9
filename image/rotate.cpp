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
#include "base/processor.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
// Rows gathered before a quarter turn writes them. The vector turn of three-sample
// pixels is quick enough that the band's memory traffic matters more: a band of 32
// rows (480 KB of a 5000-pixel row) stays in a core's second-level cache.
constexpr std::size_t scalar_band_height = 64;
constexpr std::size_t vector_band_height = 32;
// Output rows are prefetched for writing this many columns ahead: each column of a
// band goes to another turned row, a stride the processor does not foresee.
constexpr std::size_t prefetch_columns = 8;
constexpr std::size_t vector_prefetch_columns = 32;
// In strips, the tile this many strips on is prefetched for writing: each strip's
// tile is a run of its own, 120 KB from the last in a 5000-pixel picture.
constexpr std::size_t prefetch_strips = 6;

bool vector_turn(std::size_t comps) {
#if defined(__x86_64__)
  return comps == 3 && processor_has_avx2();
#else
  (void)comps;
  return false;
#endif
}
}

RowTurner::RowTurner(unsigned char* out, int width, int height, int comps, int rotation_angle)
    : out_{out},
      width_{static_cast<std::size_t>(width)},
      height_{static_cast<std::size_t>(height)},
      comps_{static_cast<std::size_t>(comps)},
      angle_{rotation_angle} {
  vectors_ = vector_turn(comps_);
  band_height_ = vectors_ ? vector_band_height : scalar_band_height;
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

// One column of a band into its run of a turned row: `count` pixels read `stride`
// bytes apart (from the band's last row up when `upward`), written one after another.
// A three-sample pixel is moved as four bytes, the fourth overwritten by the next
// pixel, and the run's last pixel as three: nothing outside the run is written.
// `fixed` is the pixel's samples when known at compile time, else 0 (then `comps`).
template <std::size_t fixed>
inline void column_to_run(unsigned char* dst, const unsigned char* column, std::size_t count,
                          std::size_t stride, bool upward, std::size_t comps) {
  if constexpr (fixed != 0) comps = fixed;
  const std::ptrdiff_t step = upward ? -static_cast<std::ptrdiff_t>(stride) : static_cast<std::ptrdiff_t>(stride);
  const unsigned char* src = upward ? column + (count - 1) * stride : column;
  if constexpr (fixed == 3) {
    for (std::size_t k = 1; k < count; ++k, dst += 3, src += step) {
      std::uint32_t pixel;
      std::memcpy(&pixel, src, 4);
      std::memcpy(dst, &pixel, 4);
    }
    std::memcpy(dst, src, 3);
  } else {
    for (std::size_t k = 0; k < count; ++k, dst += comps, src += step) move_pixel(dst, src, comps);
  }
}

#if defined(__x86_64__)
// The band's columns of three-sample pixels into their runs, eight columns of four
// rows at a time. Each row's eight pixels are loaded as two 16-byte halves (pixels
// 0-3 and 4-7) and widened to four bytes a pixel, so both halves of a 32-byte vector
// hold a 4 x 4 block of pixels; the blocks are transposed together and each column
// packed back to 12 bytes in run order (bottom row first for a clockwise turn). The
// low half of column j goes to run c + j, the high half to run c + 4 + j. A 16-byte
// store writes 4 bytes past its 12; they fall on pixels of the run written after it,
// so the run's last group is stored as 12 bytes and nothing outside the runs is
// touched. Everything is spelt out for the compiler: written as loops over small
// arrays, the vectors went through the stack and the turn took three times as long.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i eight_pixels(const unsigned char* p) {
  return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + 12), reinterpret_cast<const __m128i*>(p));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void turn_four_rows(
    const unsigned char* src, std::size_t in_row, unsigned char* dst, std::ptrdiff_t run_step,
    bool ends_run, const __m256i& widen, const __m256i& pack) {
  const __m256i v0 = _mm256_shuffle_epi8(eight_pixels(src), widen);
  const __m256i v1 = _mm256_shuffle_epi8(eight_pixels(src + in_row), widen);
  const __m256i v2 = _mm256_shuffle_epi8(eight_pixels(src + 2 * in_row), widen);
  const __m256i v3 = _mm256_shuffle_epi8(eight_pixels(src + 3 * in_row), widen);
  const __m256i t0 = _mm256_unpacklo_epi32(v0, v1), t1 = _mm256_unpacklo_epi32(v2, v3);
  const __m256i t2 = _mm256_unpackhi_epi32(v0, v1), t3 = _mm256_unpackhi_epi32(v2, v3);
  const __m256i columns[4] = {
      _mm256_shuffle_epi8(_mm256_unpacklo_epi64(t0, t1), pack), _mm256_shuffle_epi8(_mm256_unpackhi_epi64(t0, t1), pack),
      _mm256_shuffle_epi8(_mm256_unpacklo_epi64(t2, t3), pack), _mm256_shuffle_epi8(_mm256_unpackhi_epi64(t2, t3), pack)};
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    unsigned char* low = dst + j * run_step;
    unsigned char* high = dst + (j + 4) * run_step;
    const __m128i a = _mm256_castsi256_si128(columns[j]), b = _mm256_extracti128_si256(columns[j], 1);
    if (!ends_run) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(low), a);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(high), b);
    } else {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(low), a);
      const std::uint32_t a_last = static_cast<std::uint32_t>(_mm_extract_epi32(a, 2));
      std::memcpy(low + 8, &a_last, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(high), b);
      const std::uint32_t b_last = static_cast<std::uint32_t>(_mm_extract_epi32(b, 2));
      std::memcpy(high + 8, &b_last, 4);
    }
  }
}

// Run `c` starts at first_run + c * run_step. The runs of the columns a few steps on
// are prefetched for writing: each column goes to another turned row, a stride the
// processor does not foresee. What is left over (rows past a multiple of four,
// columns past a multiple of eight) is moved a pixel at a time.
template <bool clockwise>
[[gnu::target("avx2"), gnu::always_inline]] inline void turn_columns_rgb(
    const unsigned char* band, std::size_t rows, std::size_t width, std::size_t in_row,
    unsigned char* first_run, std::ptrdiff_t run_step) {
  const __m256i widen = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                         0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i pack = clockwise ? _mm256_setr_epi8(12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1,
                                                    12, 13, 14, 8, 9, 10, 4, 5, 6, 0, 1, 2, -1, -1, -1, -1)
                                 : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1,
                                                    0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const std::size_t groups = rows / 4;
  const std::size_t run_bytes = rows * 3;
  // Where band row k lies in its run.
  const auto position = [rows](std::size_t k) { return (clockwise ? rows - 1 - k : k) * 3; };
  const auto run_of = [&](std::size_t c) { return first_run + static_cast<std::ptrdiff_t>(c) * run_step; };
  std::size_t c = 0;
  for (; c + 8 <= width; c += 8) {
    if (c + 8 + vector_prefetch_columns <= width) {
      unsigned char* ahead = run_of(c + vector_prefetch_columns);
      for (int j = 0; j < 8; ++j, ahead += run_step) {
        for (std::size_t b = 0; b < run_bytes; b += 64) __builtin_prefetch(ahead + b, 1);
        __builtin_prefetch(ahead + run_bytes - 1, 1);
      }
    }
    unsigned char* const runs = run_of(c);
    const unsigned char* const columns = band + c * 3;
    // Group g's four rows begin the run at position(4g + 3) clockwise, where the
    // groups go from the last down so each 16-byte store's spill is written over.
    for (std::size_t n = 0; n < groups; ++n) {
      const std::size_t g = clockwise ? groups - 1 - n : n;
      turn_four_rows(columns + 4 * g * in_row, in_row, runs + position(clockwise ? 4 * g + 3 : 4 * g), run_step,
                     n + 1 == groups, widen, pack);
    }
    for (std::size_t k = 4 * groups; k < rows; ++k)
      for (std::size_t j = 0; j < 8; ++j) std::memcpy(run_of(c + j) + position(k), columns + k * in_row + j * 3, 3);
  }
  for (; c < width; ++c)
    for (std::size_t k = 0; k < rows; ++k) std::memcpy(run_of(c) + position(k), band + k * in_row + c * 3, 3);
}

template <bool clockwise>
[[gnu::target("avx2")]] void turn_band_rgb(const unsigned char* band, std::size_t rows,
                                           std::size_t width, std::size_t in_row,
                                           unsigned char* first_run, std::ptrdiff_t run_step) {
  turn_columns_rgb<clockwise>(band, rows, width, in_row, first_run, run_step);
}

// A band into tile `tile` of every strip of a block laid out in strips (TurnedStrips)
// for a width x height picture; full bands are band_height rows. A tile holds a run
// of the band's pixels for each of the strip's turned rows. Turned row t is the
// picture's column t (clockwise) or column width - 1 - t, so a strip's runs are then
// the band's columns read up from the last, in the other order. The tile a few strips
// on is prefetched for writing: each strip's tile is a run of its own.
template <bool clockwise>
[[gnu::target("avx2")]] void turn_band_into_strips_rgb(const unsigned char* band, std::size_t rows,
                                                       std::size_t width, std::size_t height,
                                                       std::size_t band_height, std::size_t tile,
                                                       unsigned char* out) {
  constexpr std::size_t in_strip = TurnedStrips::rows;
  const std::size_t in_row = width * 3;
  const std::size_t strip_bytes = in_strip * height * 3;
  const std::size_t run = rows * 3;
  const auto step = static_cast<std::ptrdiff_t>(run);
  for (std::size_t s = 0; s * in_strip < width; ++s) {
    const std::size_t turned_rows = std::min(in_strip, width - s * in_strip);
    unsigned char* const first = out + s * strip_bytes + tile * turned_rows * band_height * 3;
    if ((s + prefetch_strips + 1) * in_strip <= width) {
      const unsigned char* ahead = out + (s + prefetch_strips) * strip_bytes + tile * in_strip * band_height * 3;
      for (std::size_t b = 0; b < in_strip * run; b += 64) __builtin_prefetch(ahead + b, 1);
    }
    if constexpr (clockwise)
      turn_columns_rgb<true>(band + s * in_strip * 3, rows, turned_rows, in_row, first, step);
    else
      turn_columns_rgb<false>(band + (width - s * in_strip - turned_rows) * 3, rows, turned_rows, in_row,
                              first + (turned_rows - 1) * run, -step);
  }
}
#endif

}  // namespace

unsigned char* RowTurner::row_slot() {
  // The band is made with the first row gathered here: place_rows needs none.
  if (band_.empty())
    band_.resize(angle_ != rotate_180 ? band_height_ * width_ * comps_ + band_slack() : width_ * comps_);
  if (angle_ == rotate_180) return band_.data();
  return band_.data() + band_rows_ * width_ * comps_;
}

void RowTurner::row_placed() {
  const std::size_t r = next_row_++;
  if (angle_ == rotate_180) {
    reverse_row(band_.data(), r);
    return;
  }
  if (band_rows_ == 0) band_first_ = r;
  if (++band_rows_ == band_height_) flush_band();
}

// The row reversed pixel by pixel, into row height - 1 - r.
void RowTurner::reverse_row(const unsigned char* row, std::size_t r) const {
  unsigned char* dst = out_ + ((height_ - 1 - r) * width_ + width_) * comps_;
  for (std::size_t c = 0; c < width_; ++c, row += comps_) {
    dst -= comps_;
    move_pixel(dst, row, comps_);
  }
}

void RowTurner::place_rows(const unsigned char* rows, std::size_t first_row, std::size_t count) const {
  if (angle_ == rotate_180) {
    for (std::size_t k = 0; k < count; ++k) reverse_row(rows + k * width_ * comps_, first_row + k);
    return;
  }
  turn_band(rows, first_row, count);
}

void RowTurner::add_row(const unsigned char* row) {
  std::memcpy(row_slot(), row, width_ * comps_);
  row_placed();
}

void RowTurner::finish() {
  if (band_rows_ > 0) flush_band();
}

void RowTurner::flush_band() {
  turn_band(band_.data(), band_first_, band_rows_);
  band_rows_ = 0;
}

// Input pixel (r, c) goes to row c, column height - 1 - r (a clockwise quarter), or
// to row width - 1 - c, column r (anticlockwise): the band's rows are one run in
// each turned row.
void RowTurner::turn_band(const unsigned char* band, std::size_t first_row, std::size_t band_rows) const {
  if (strips_) {
    turn_band_into_strips(band, first_row, band_rows);
    return;
  }
  const std::size_t in_row = width_ * comps_;
  const std::size_t out_row = height_ * comps_;
  const std::size_t r0 = first_row, r1 = first_row + band_rows;
  const bool clockwise = angle_ == rotate_90;
  const std::size_t run_bytes = band_rows * comps_;
  const auto run_of = [&](std::size_t c) {
    return clockwise ? out_ + c * out_row + (height_ - r1) * comps_
                     : out_ + (width_ - 1 - c) * out_row + r0 * comps_;
  };
#if defined(__x86_64__)
  if (vectors_) {
    const std::ptrdiff_t out_step = static_cast<std::ptrdiff_t>(out_row);
    if (clockwise)
      turn_band_rgb<true>(band, band_rows, width_, in_row, run_of(0), out_step);
    else
      turn_band_rgb<false>(band, band_rows, width_, in_row, run_of(0), -out_step);
    return;
  }
#endif
  for (std::size_t c = 0; c < width_; ++c) {
    if (c + prefetch_columns < width_) {
      const unsigned char* ahead = run_of(c + prefetch_columns);
      for (std::size_t b = 0; b < run_bytes; b += 64) __builtin_prefetch(ahead + b, 1);
      __builtin_prefetch(ahead + run_bytes - 1, 1);
    }
    unsigned char* dst = run_of(c);
    const unsigned char* column = band + c * comps_;
    switch (comps_) {
      case 1: column_to_run<1>(dst, column, band_rows, in_row, clockwise, 1); break;
      case 3: column_to_run<3>(dst, column, band_rows, in_row, clockwise, 3); break;
      default: column_to_run<0>(dst, column, band_rows, in_row, clockwise, comps_); break;
    }
  }
}

bool RowTurner::lay_out_in_strips() {
  if (!vectors_ || angle_ == rotate_180 || next_row_ != 0) return false;
  strips_ = true;
  return true;
}

TurnedStrips RowTurner::strips() const {
  TurnedStrips strips;
  strips.width = height_;
  strips.height = width_;
  strips.band = band_height_;
  strips.clockwise = angle_ == rotate_90;
  return strips;
}

// Band k of the picture is tile k of every strip.
void RowTurner::turn_band_into_strips(const unsigned char* band, std::size_t first_row,
                                      std::size_t band_rows) const {
#if defined(__x86_64__)
  const std::size_t tile = first_row / band_height_;
  if (angle_ == rotate_90)
    turn_band_into_strips_rgb<true>(band, band_rows, width_, height_, band_height_, tile, out_);
  else
    turn_band_into_strips_rgb<false>(band, band_rows, width_, height_, band_height_, tile, out_);
#else
  (void)band, (void)first_row, (void)band_rows;
#endif
}

void TurnedStrips::gather(const unsigned char* block, std::size_t first, std::size_t count,
                          unsigned char* dst, std::size_t stride) const {
  const std::size_t strip = first / rows;
  const std::size_t turned_rows = std::min(rows, height - strip * rows);
  const std::size_t row_in_strip = first - strip * rows;
  const unsigned char* tile = block + strip * rows * width * 3;
  for (std::size_t r0 = 0; r0 < width; r0 += band) {
    const std::size_t pixels = std::min(band, width - r0);
    const std::size_t run = pixels * 3;
    // Clockwise, the band's rows are the turned row's last pixels backwards.
    unsigned char* to = dst + (clockwise ? width - r0 - pixels : r0) * 3;
    const unsigned char* from = tile + row_in_strip * run;
    if (run == vector_band_height * 3)  // a size known here is a few moves, not a call
      for (std::size_t i = 0; i < count; ++i) std::memcpy(to + i * stride, from + i * run, vector_band_height * 3);
    else
      for (std::size_t i = 0; i < count; ++i) std::memcpy(to + i * stride, from + i * run, run);
    tile += turned_rows * run;
  }
}
