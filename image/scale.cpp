#include "image/scale.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "driver/messages.h"

namespace {

// 4096 units are one output pixel; every weighted sum starts at half of one so
// that the truncating division by 4096 rounds the mean half up.
constexpr int unit = 4096;
constexpr int half_unit = 2048;

// The share of an output pixel that one input pixel covers, in 1/4096 units:
// the truncated newsize * 4096 / oldsize. Integer arithmetic gives that value
// exactly, where a floating-point quotient can land a hair below an integer.
std::int64_t share_of(int newsize, int oldsize) {
  return std::int64_t{newsize} * unit / oldsize;
}

inline unsigned char limited(int g, int maxval) {
  const int v = g / unit;
  return static_cast<unsigned char>(v > maxval ? maxval : v);
}

// One component of the picture: the vertical pass into tempxelrow, then the
// horizontal pass from there into the output, one output row at a time.
void scale_component(const image_strct& in, image_strct& out, int color_offset, int sxscale,
                     int syscale, unsigned char* tempxelrow, int* gs) {
  const int cols = in.x_size;
  const int rows = in.y_size;
  const int newcols = out.x_size;
  const int newrows = out.y_size;
  const int maxval = in.max_val;
  const std::ptrdiff_t step_per_pixel = in.num_components;
  const std::ptrdiff_t step_per_row = step_per_pixel * cols;
  const std::ptrdiff_t out_step_per_row = step_per_pixel * newcols;

  int rowsread = 0;
  int fracrowleft = syscale;
  bool needtoreadrow = true;
  int fracrowtofill = unit;
  for (int col = 0; col < cols; ++col) gs[col] = half_unit;
  const unsigned char* xelrow = nullptr;
  // Past the last input row a take keeps xelrow where it is: the last row
  // stands in for the rows beyond.
  auto take_row = [&]() {
    xelrow = in.data + rowsread * step_per_row + color_offset;
    ++rowsread;
  };

  for (int rowswrite = 0; rowswrite < newrows; ++rowswrite) {
    while (fracrowleft < fracrowtofill) {
      if (needtoreadrow && rowsread < rows) take_row();
      const unsigned char* p = xelrow;
      for (int col = 0; col < cols; ++col, p += step_per_pixel) gs[col] += fracrowleft * *p;
      fracrowtofill -= fracrowleft;
      fracrowleft = syscale;
      needtoreadrow = true;
    }
    if (needtoreadrow && rowsread < rows) {
      take_row();
      needtoreadrow = false;
    }
    const unsigned char* p = xelrow;
    for (int col = 0; col < cols; ++col, p += step_per_pixel) {
      tempxelrow[col] = limited(gs[col] + fracrowtofill * *p, maxval);
      gs[col] = half_unit;
    }
    fracrowleft -= fracrowtofill;
    if (fracrowleft == 0) {
      fracrowleft = syscale;
      needtoreadrow = true;
    }
    fracrowtofill = unit;

    // A row can yield more samples than newcols (the larger factor of a
    // proportional scale was the vertical one): the surplus is dropped.
    unsigned char* out_row = out.data + rowswrite * out_step_per_row + color_offset;
    int outcol = 0;
    int fraccoltofill = unit;
    int g = half_unit;
    bool needcol = false;
    auto store = [&](int value) {
      if (outcol < newcols) out_row[outcol * step_per_pixel] = limited(value, maxval);
    };
    for (int col = 0; col < cols && outcol < newcols; ++col) {
      const int sample = tempxelrow[col];
      int fraccolleft = sxscale;
      // Once past the last output column nothing more is stored: stop there
      // rather than walk a large enlargement's dropped samples.
      while (fraccolleft >= fraccoltofill && outcol < newcols) {
        if (needcol) {
          ++outcol;
          g = half_unit;
        }
        g += fraccoltofill * sample;
        store(g);
        fraccolleft -= fraccoltofill;
        fraccoltofill = unit;
        needcol = true;
      }
      if (fraccolleft > 0) {
        if (needcol) {
          ++outcol;
          g = half_unit;
          needcol = false;
        }
        g += fraccolleft * sample;
        fraccoltofill -= fraccolleft;
      }
    }
    // The truncated sxscale can leave the last column short: the last sample
    // makes up what it misses.
    if (!needcol) {
      g += fraccoltofill * tempxelrow[cols - 1];
      store(g);
    }
  }
}

}  // namespace

int scale_image(image_strct* image_in, image_strct* image_out, int proportional) {
  if (image_in == nullptr || image_out == nullptr) return 1;
  if (image_in->num_components != image_out->num_components) return 2;

  const int cols = image_in->x_size;
  const int rows = image_in->y_size;
  const int newcols = image_out->x_size;
  const int newrows = image_out->y_size;
  // Nothing to average from, or nowhere to put it.
  if (cols <= 0 || rows <= 0 || image_in->data == nullptr) return 3;
  if (newcols < 0 || newrows < 0 || (newcols > 0 && newrows > 0 && image_out->data == nullptr))
    return 3;

  std::int64_t sxscale = share_of(newcols, cols);
  std::int64_t syscale = share_of(newrows, rows);
  if (proportional == PROPORTIONAL_SCALE) {
    // The larger of newcols / cols and newrows / rows, compared without dividing.
    const bool x_larger = std::int64_t{newcols} * rows >= std::int64_t{newrows} * cols;
    sxscale = syscale = x_larger ? sxscale : syscale;
  }
  // A factor below 1/4096 would never complete an output row; one beyond the
  // 32-bit fixed point cannot be represented.
  if (sxscale <= 0 || syscale <= 0 || sxscale > INT_MAX || syscale > INT_MAX) return 3;

  std::unique_ptr<unsigned char[]> tempxelrow{new (std::nothrow) unsigned char[cols]};
  if (!tempxelrow) return 99;
  std::unique_ptr<int[]> gs{new (std::nothrow) int[cols]};
  if (!gs) return 98;
  if (debugging) std::printf("into scale routine\n");

  for (int color_offset = 0; color_offset < image_in->num_components; ++color_offset)
    scale_component(*image_in, *image_out, color_offset, static_cast<int>(sxscale),
                    static_cast<int>(syscale), tempxelrow.get(), gs.get());
  return 0;
}
