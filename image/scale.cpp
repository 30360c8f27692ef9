#include "base/console.h"
#include "image/scale.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "base/messages.h"
#include "base/processor.h"

namespace {

// 4096 units are one output pixel; every weighted sum starts at half of one so
// that the truncating division by 4096 rounds the mean half up.
constexpr int unit = 4096;
constexpr int half_unit = 2048;
constexpr int unit_shift = 12;

// The share of an output pixel that one input pixel covers, in 1/4096 units:
// the truncated newsize * 4096 / oldsize. Integer arithmetic gives that value
// exactly, where a floating-point quotient can land a hair below an integer.
std::int64_t share_of(int newsize, int oldsize) {
  return std::int64_t{newsize} * unit / oldsize;
}

// A sum of weights that add up to 4096, started at 2048, as the stored sample. With
// cap = min(maxval, 255) this is the sum / 4096 limited to maxval, taken modulo 256.
[[gnu::always_inline]] inline unsigned char limited(std::int32_t g, std::int32_t cap) {
  return static_cast<unsigned char>(std::min(g >> unit_shift, cap));
}

template <class T>
std::unique_ptr<T[]> try_array(std::size_t count) {
  return std::unique_ptr<T[]>{new (std::nothrow) T[count]()};
}

// The horizontal walk over one intermediate row: add(outcol, col, weight) for every
// share of input column col that output column outcol takes, in order. Shares of
// columns at newcols or beyond are offered too and ignored by the callers.
template <class Add>
void walk_columns(int cols, int newcols, int sxscale, Add&& add) {
  int outcol = 0;
  int fraccoltofill = unit;
  bool needcol = false;
  for (int col = 0; col < cols && outcol < newcols; ++col) {
    int fraccolleft = sxscale;
    // Once past the last output column nothing more is stored: stop there
    // rather than walk a large enlargement's dropped samples.
    while (fraccolleft >= fraccoltofill && outcol < newcols) {
      if (needcol) ++outcol;
      add(outcol, col, fraccoltofill);
      fraccolleft -= fraccoltofill;
      fraccoltofill = unit;
      needcol = true;
    }
    if (fraccolleft > 0) {
      if (needcol) {
        ++outcol;
        needcol = false;
      }
      add(outcol, col, fraccolleft);
      fraccoltofill -= fraccolleft;
    }
  }
  // The truncated sxscale can leave the last column short: the last sample
  // makes up what it misses.
  if (!needcol) add(outcol, cols - 1, fraccoltofill);
}

// ---- Inner loops. Each is written once and compiled twice, portable and for AVX2.

// Rows are added up a block of samples at a time, so that the sums stay in the
// first-level cache while every row of a window passes over them once.
constexpr std::size_t block = 1024;

// The weighted sum of count rows, started from earlier sums or from half a unit,
// left in sums_out or, when out is given, finished into out.
[[gnu::always_inline]] inline void blend_rows(const unsigned char* const* rows,
                                              const std::int16_t* weights, int count,
                                              std::size_t width, const std::int32_t* sums_in,
                                              std::int32_t* sums_out, unsigned char* out,
                                              int cap) {
  for (std::size_t x0 = 0; x0 < width; x0 += block) {
    const std::size_t len = std::min(block, width - x0);
    std::int32_t sums[block];
    if (sums_in != nullptr) {
      for (std::size_t x = 0; x < len; ++x) sums[x] = sums_in[x0 + x];
    } else {
      for (std::size_t x = 0; x < len; ++x) sums[x] = half_unit;
    }
    for (int i = 0; i < count; ++i) {
      const std::int32_t w = weights[i];
      const unsigned char* row = rows[i] + x0;
      for (std::size_t x = 0; x < len; ++x) sums[x] += w * row[x];
    }
    if (out != nullptr) {
      for (std::size_t x = 0; x < len; ++x) out[x0 + x] = limited(sums[x], cap);
    } else {
      for (std::size_t x = 0; x < len; ++x) sums_out[x0 + x] = sums[x];
    }
  }
}

// A window of a few rows (every window of a scale above 1/3) in one pass, no sums stored.
template <int Count>
[[gnu::always_inline]] inline void blend_few_rows(const unsigned char* const* rows,
                                                  const std::int16_t* weights, std::size_t width,
                                                  unsigned char* __restrict out, int cap) {
  const unsigned char* r[Count];
  std::int32_t w[Count];
  for (int i = 0; i < Count; ++i) {
    r[i] = rows[i];
    w[i] = weights[i];
  }
  for (std::size_t x = 0; x < width; ++x) {
    std::int32_t g = half_unit;
    for (int i = 0; i < Count; ++i) g += w[i] * r[i][x];
    out[x] = limited(g, cap);
  }
}

// Finishes a window whose rows are all at hand into out.
[[gnu::always_inline]] inline void blend_window(const unsigned char* const* rows,
                                                const std::int16_t* weights, int count,
                                                std::size_t width, unsigned char* out, int cap) {
  switch (count) {
    case 1: return blend_few_rows<1>(rows, weights, width, out, cap);
    case 2: return blend_few_rows<2>(rows, weights, width, out, cap);
    case 3: return blend_few_rows<3>(rows, weights, width, out, cap);
    case 4: return blend_few_rows<4>(rows, weights, width, out, cap);
    default: return blend_rows(rows, weights, count, width, nullptr, nullptr, out, cap);
  }
}

// What the horizontal pass of a row needs to know (RowScaler's column plan).
struct ColumnPlan {
  int count;  // output pixels reached
  int comps;
  int taps;
  int wide_moves;
  const std::size_t* offsets;
  const std::int16_t* weights;
  const std::int16_t* sample_weights;
  int extras;
  const int* extra_pixels;
  const std::size_t* extra_offsets;
  const std::int16_t* extra_weights;
};

// Output pixels each taken whole from one intermediate pixel (an enlargement by a
// whole factor, or equal widths) need no arithmetic when no limit applies.
template <int Comps>
[[gnu::always_inline]] inline void copy_columns(const ColumnPlan& plan, const unsigned char* src,
                                                unsigned char* __restrict out) {
  const std::size_t* offsets = plan.offsets;
  const int count = plan.count;
  int j = 0;
  if constexpr (Comps == 3) {
    // Each 4-byte move spills one byte into the next pixel, which the next move rewrites.
    for (const int wide = std::min(plan.wide_moves, count - 1); j < wide; ++j)
      std::memcpy(out + std::size_t(j) * 3, src + offsets[j], 4);
  }
  for (; j < count; ++j) std::memcpy(out + std::size_t(j) * Comps, src + offsets[j], Comps);
}

// The horizontal pass a block of output pixels at a time: tap k of every pixel is
// gathered into a short row, which is then added in with one weight per sample, so
// that the multiplications run over contiguous samples as in the vertical pass. A
// 3-sample pixel is moved as 4 bytes, except in the last pixels, whose fourth byte
// may lie past the samples the row is known to have.
constexpr int block_pixels = 256;

// Adds the extra pixels of the block's long spans into its sums.
template <int Comps>
[[gnu::always_inline]] inline void add_extras(const ColumnPlan& plan, const unsigned char* src,
                                              int j0, int n, int& extra, std::int32_t* sums) {
  for (; extra < plan.extras && plan.extra_pixels[extra] < j0 + n; ++extra) {
    const std::int32_t w = plan.extra_weights[extra];
    const unsigned char* s = src + plan.extra_offsets[extra];
    std::int32_t* sum = sums + std::size_t(plan.extra_pixels[extra] - j0) * Comps;
    for (int c = 0; c < Comps; ++c) sum[c] += w * s[c];
  }
}

// Taps pixels from offsets[i] on, for n pixels, into taken[k] (tap k of pixel i at i * Comps).
template <int Comps>
[[gnu::always_inline]] inline void gather_tap(const unsigned char* src, const std::size_t* at,
                                              int n, int wide, int k, unsigned char* taken) {
  const unsigned char* s = src + std::size_t(k) * Comps;
  if constexpr (Comps == 3) {
    int i = 0;
    for (; i < wide; ++i) std::memcpy(taken + 3 * i, s + at[i], 4);
    for (; i < n; ++i) std::memcpy(taken + 3 * i, s + at[i], 3);
  } else {
    for (int i = 0; i < n; ++i) taken[i] = s[at[i]];
  }
}

// A few taps (every scale above 1/3): each pixel's taps gathered together, then added
// up in one pass.
template <int Comps, int Taps>
[[gnu::always_inline]] inline void average_few_columns(const ColumnPlan& plan,
                                                       const unsigned char* src,
                                                       unsigned char* __restrict out, int cap) {
  const std::size_t plane = std::size_t(plan.count) * Comps;
  int extra = 0;
  for (int j0 = 0; j0 < plan.count; j0 += block_pixels) {
    const int n = std::min(block_pixels, plan.count - j0);
    const int wide = std::clamp(plan.wide_moves - j0, 0, n);
    const std::size_t len = std::size_t(n) * Comps;
    const std::size_t* at = plan.offsets + j0;
    unsigned char taken[Taps][block_pixels * Comps + 1];
    if constexpr (Comps == 3) {
      int i = 0;
      for (; i < wide; ++i) {
        const unsigned char* p = src + at[i];
        for (int k = 0; k < Taps; ++k) std::memcpy(taken[k] + 3 * i, p + 3 * k, 4);
      }
      for (; i < n; ++i) {
        const unsigned char* p = src + at[i];
        for (int k = 0; k < Taps; ++k) std::memcpy(taken[k] + 3 * i, p + 3 * k, 3);
      }
    } else {
      for (int i = 0; i < n; ++i) {
        const unsigned char* p = src + at[i];
        for (int k = 0; k < Taps; ++k) taken[k][i] = p[k];
      }
    }
    const std::int16_t* w[Taps];
    for (int k = 0; k < Taps; ++k)
      w[k] = plan.sample_weights + std::size_t(k) * plane + std::size_t(j0) * Comps;
    std::int32_t sums[block_pixels * Comps];
    for (std::size_t x = 0; x < len; ++x) {
      std::int32_t g = half_unit;
      for (int k = 0; k < Taps; ++k) g += w[k][x] * taken[k][x];
      sums[x] = g;
    }
    add_extras<Comps>(plan, src, j0, n, extra, sums);
    unsigned char* o = out + std::size_t(j0) * Comps;
    for (std::size_t x = 0; x < len; ++x) o[x] = limited(sums[x], cap);
  }
}

template <int Comps>
[[gnu::always_inline]] inline void average_columns(const ColumnPlan& plan,
                                                   const unsigned char* src,
                                                   unsigned char* __restrict out, int cap) {
  switch (plan.taps) {
    case 1: return average_few_columns<Comps, 1>(plan, src, out, cap);
    case 2: return average_few_columns<Comps, 2>(plan, src, out, cap);
    case 3: return average_few_columns<Comps, 3>(plan, src, out, cap);
    case 4: return average_few_columns<Comps, 4>(plan, src, out, cap);
    default: break;
  }
  const std::size_t plane = std::size_t(plan.count) * Comps;
  int extra = 0;
  for (int j0 = 0; j0 < plan.count; j0 += block_pixels) {
    const int n = std::min(block_pixels, plan.count - j0);
    const int wide = std::clamp(plan.wide_moves - j0, 0, n);
    const std::size_t len = std::size_t(n) * Comps;
    std::int32_t sums[block_pixels * Comps];
    unsigned char taken[block_pixels * Comps + 1];
    for (std::size_t x = 0; x < len; ++x) sums[x] = half_unit;
    for (int k = 0; k < plan.taps; ++k) {
      gather_tap<Comps>(src, plan.offsets + j0, n, wide, k, taken);
      const std::int16_t* w = plan.sample_weights + std::size_t(k) * plane + std::size_t(j0) * Comps;
      for (std::size_t x = 0; x < len; ++x) sums[x] += w[x] * taken[x];
    }
    add_extras<Comps>(plan, src, j0, n, extra, sums);
    unsigned char* o = out + std::size_t(j0) * Comps;
    for (std::size_t x = 0; x < len; ++x) o[x] = limited(sums[x], cap);
  }
}

// Any other number of components, one sample at a time.
[[gnu::always_inline]] inline void average_columns_any(const ColumnPlan& plan,
                                                       const unsigned char* src,
                                                       unsigned char* out, int cap) {
  const int comps = plan.comps;
  int extra = 0;
  for (int j = 0; j < plan.count; ++j) {
    const unsigned char* s = src + plan.offsets[j];
    const std::int16_t* w = plan.weights + std::size_t(j) * plan.taps;
    for (int c = 0; c < comps; ++c) {
      std::int32_t g = half_unit;
      for (int k = 0; k < plan.taps; ++k) g += w[k] * s[std::size_t(k) * comps + c];
      for (int e = extra; e < plan.extras && plan.extra_pixels[e] == j; ++e)
        g += plan.extra_weights[e] * src[plan.extra_offsets[e] + std::size_t(c)];
      out[std::size_t(j) * comps + c] = limited(g, cap);
    }
    while (extra < plan.extras && plan.extra_pixels[extra] == j) ++extra;
  }
}

[[gnu::always_inline]] inline void scale_across_with(const ColumnPlan& plan,
                                                     const unsigned char* src,
                                                     unsigned char* out, int cap) {
  if (plan.taps == 1 && plan.extras == 0 && cap >= 255) {
    if (plan.comps == 1) return copy_columns<1>(plan, src, out);
    if (plan.comps == 3) return copy_columns<3>(plan, src, out);
  }
  if (plan.comps == 1) return average_columns<1>(plan, src, out, cap);
  if (plan.comps == 3) return average_columns<3>(plan, src, out, cap);
  average_columns_any(plan, src, out, cap);
}

struct ScaleKernels {
  void (*blend_window)(const unsigned char* const*, const std::int16_t*, int, std::size_t,
                       unsigned char*, int);
  void (*blend_rows)(const unsigned char* const*, const std::int16_t*, int, std::size_t,
                     const std::int32_t*, std::int32_t*, unsigned char*, int);
  void (*scale_across)(const ColumnPlan&, const unsigned char*, unsigned char*, int);
};

void blend_window_portable(const unsigned char* const* rows, const std::int16_t* weights,
                           int count, std::size_t width, unsigned char* out, int cap) {
  blend_window(rows, weights, count, width, out, cap);
}
void blend_rows_portable(const unsigned char* const* rows, const std::int16_t* weights,
                         int count, std::size_t width, const std::int32_t* sums_in,
                         std::int32_t* sums_out, unsigned char* out, int cap) {
  blend_rows(rows, weights, count, width, sums_in, sums_out, out, cap);
}
void scale_across_portable(const ColumnPlan& plan, const unsigned char* src, unsigned char* out,
                           int cap) {
  scale_across_with(plan, src, out, cap);
}
constexpr ScaleKernels portable_kernels{blend_window_portable, blend_rows_portable,
                                        scale_across_portable};

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void blend_window_avx2(const unsigned char* const* rows,
                                               const std::int16_t* weights, int count,
                                               std::size_t width, unsigned char* out, int cap) {
  blend_window(rows, weights, count, width, out, cap);
}
[[gnu::target("avx2")]] void blend_rows_avx2(const unsigned char* const* rows,
                                             const std::int16_t* weights, int count,
                                             std::size_t width, const std::int32_t* sums_in,
                                             std::int32_t* sums_out, unsigned char* out,
                                             int cap) {
  blend_rows(rows, weights, count, width, sums_in, sums_out, out, cap);
}
[[gnu::target("avx2")]] void scale_across_avx2(const ColumnPlan& plan, const unsigned char* src,
                                               unsigned char* out, int cap) {
  scale_across_with(plan, src, out, cap);
}
constexpr ScaleKernels avx2_kernels{blend_window_avx2, blend_rows_avx2, scale_across_avx2};
#endif

const ScaleKernels& kernels_for(bool avx2) {
#if defined(__x86_64__) || defined(__i386__)
  return avx2 ? avx2_kernels : portable_kernels;
#else
  (void)avx2;
  return portable_kernels;
#endif
}

// The most rows of the picture kept at once; a longer window is added up in groups.
constexpr int max_ring_rows = 8;

}  // namespace

RowScaler::RowScaler(int cols, int rows, int newcols, int newrows, int comps, int maxval,
                     int proportional, ScaleKernel kernel)
    : rows_{rows},
      newrows_{newrows},
      comps_{std::max(comps, 0)},
      cap_{std::min(maxval, 255)},
      avx2_{kernel != ScaleKernel::portable && processor_has_avx2()} {
  // Nothing to average from, or a size that cannot be made.
  if (cols <= 0 || rows <= 0 || newcols < 0 || newrows < 0) {
    status_ = 3;
    return;
  }
  std::int64_t sxscale = share_of(newcols, cols);
  std::int64_t syscale = share_of(newrows, rows);
  if (proportional == PROPORTIONAL_SCALE) {
    // The larger of newcols / cols and newrows / rows, compared without dividing.
    const bool x_larger = std::int64_t{newcols} * rows >= std::int64_t{newrows} * cols;
    sxscale = syscale = x_larger ? sxscale : syscale;
  }
  // A factor below 1/4096 would never complete an output row; one beyond the
  // 32-bit fixed point cannot be represented.
  if (sxscale <= 0 || syscale <= 0 || sxscale > INT_MAX || syscale > INT_MAX) {
    status_ = 3;
    return;
  }
  syscale_ = static_cast<int>(syscale);
  fracrowleft_ = syscale_;

  const std::size_t in_width = std::size_t(cols) * std::size_t(comps_);
  intermediate_ = try_array<unsigned char>(in_width);
  if (!intermediate_) {
    status_ = 99;
    return;
  }
  // An output row takes at most ceil(4096 / syscale) + 1 input rows.
  const int max_window =
      static_cast<int>(std::min<std::int64_t>(rows, (unit + syscale - 1) / syscale + 1));
  ring_rows_ = std::min(max_window, max_ring_rows);
  const std::size_t out_width = std::size_t(newcols) * std::size_t(comps_);
  out_row_ = try_array<unsigned char>(out_width);
  current_.weights = try_array<std::int16_t>(std::size_t(max_window));
  upcoming_.weights = try_array<std::int16_t>(std::size_t(max_window));
  if (!out_row_ || !current_.weights || !upcoming_.weights ||
      !plan_columns(cols, newcols, static_cast<int>(sxscale))) {
    status_ = 98;
    return;
  }
  ring_ = try_array<unsigned char>(std::size_t(ring_rows_) * used_width_);
  if (max_window > ring_rows_) sums_ = try_array<std::int32_t>(used_width_);
  if (!ring_ || (max_window > ring_rows_ && !sums_)) {
    status_ = 98;
    return;
  }
  std::memset(out_row_.get(), 255, out_width);
}

// Each output pixel's span of intermediate pixels, padded with zero weights to a
// common number of taps. When only a few spans are one pixel longer than the rest,
// the common number is the shorter one and those spans' last pixels become extras.
bool RowScaler::plan_columns(int cols, int newcols, int sxscale) {
  int longest = 0;
  int longest_spans = 0;
  int open = -1;
  int first = 0;
  int span = 0;
  auto close_span = [&] {
    if (open < 0) return;
    if (span > longest) {
      longest = span;
      longest_spans = 0;
    }
    if (span == longest) ++longest_spans;
  };
  walk_columns(cols, newcols, sxscale, [&](int outcol, int col, int) {
    if (outcol >= newcols) return;
    if (outcol != open) {
      close_span();
      open = outcol;
      first = col;
      reached_ = outcol + 1;
    }
    span = col - first + 1;
  });
  close_span();
  taps_ = longest > 1 && longest_spans * 4 <= reached_ ? longest - 1 : longest;
  const int extra_room = taps_ < longest ? longest_spans : 0;

  col_offsets_ = try_array<std::size_t>(std::size_t(reached_));
  col_weights_ = try_array<std::int16_t>(std::size_t(reached_) * std::size_t(taps_));
  extra_pixels_ = try_array<int>(std::size_t(extra_room));
  extra_offsets_ = try_array<std::size_t>(std::size_t(extra_room));
  extra_weights_ = try_array<std::int16_t>(std::size_t(extra_room));
  if (!col_offsets_ || !col_weights_ || !extra_pixels_ || !extra_offsets_ || !extra_weights_)
    return false;
  open = -1;
  walk_columns(cols, newcols, sxscale, [&](int outcol, int col, int weight) {
    if (outcol >= newcols) return;
    if (outcol != open) {
      open = outcol;
      first = std::min(col, cols - taps_);
      col_offsets_[outcol] = std::size_t(first) * std::size_t(comps_);
    }
    const auto w = static_cast<std::int16_t>(weight);
    if (col - first < taps_) {
      col_weights_[std::size_t(outcol) * std::size_t(taps_) + std::size_t(col - first)] += w;
      return;
    }
    const std::size_t offset = std::size_t(col) * std::size_t(comps_);
    // The made-up share of the last column can follow its own share: one extra.
    if (extras_ > 0 && extra_pixels_[extras_ - 1] == outcol && extra_offsets_[extras_ - 1] == offset) {
      extra_weights_[extras_ - 1] = static_cast<std::int16_t>(extra_weights_[extras_ - 1] + w);
      return;
    }
    extra_pixels_[extras_] = outcol;
    extra_offsets_[extras_] = offset;
    extra_weights_[extras_] = w;
    ++extras_;
  });
  if (reached_ > 0)
    used_width_ = col_offsets_[reached_ - 1] + std::size_t(taps_) * std::size_t(comps_);
  if (extras_ > 0)
    used_width_ = std::max(used_width_, extra_offsets_[extras_ - 1] + std::size_t(comps_));
  while (wide_moves_ < reached_ &&
         col_offsets_[wide_moves_] + std::size_t(taps_) * std::size_t(comps_) < used_width_)
    ++wide_moves_;
  if (comps_ != 1 && comps_ != 3) return true;
  // One weight per sample and tap, for the gathered horizontal pass.
  const std::size_t plane = std::size_t(reached_) * std::size_t(comps_);
  sample_weights_ = try_array<std::int16_t>(plane * std::size_t(taps_));
  if (!sample_weights_) return false;
  for (int k = 0; k < taps_; ++k)
    for (int j = 0; j < reached_; ++j)
      for (int c = 0; c < comps_; ++c)
        sample_weights_[std::size_t(k) * plane + std::size_t(j) * comps_ + std::size_t(c)] =
            col_weights_[std::size_t(j) * taps_ + std::size_t(k)];
  return true;
}

void RowScaler::scale_across(const unsigned char* src) {
  const ColumnPlan plan{reached_,
                        comps_,
                        taps_,
                        wide_moves_,
                        col_offsets_.get(),
                        col_weights_.get(),
                        sample_weights_.get(),
                        extras_,
                        extra_pixels_.get(),
                        extra_offsets_.get(),
                        extra_weights_.get()};
  kernels_for(avx2_).scale_across(plan, src, out_row_.get(), cap_);
}

// One output row of the vertical walk: which input rows it takes, and how much of each.
void RowScaler::step_window(Window& window) {
  window.count = 0;
  auto add = [&](int weight) {
    // Past the last input row a take keeps the last row: it stands in for the rows beyond.
    const int row = rowsread_ - 1;
    if (window.count > 0 && window.last() == row) {
      window.weights[window.count - 1] =
          static_cast<std::int16_t>(window.weights[window.count - 1] + weight);
    } else {
      if (window.count == 0) window.first = row;
      window.weights[window.count++] = static_cast<std::int16_t>(weight);
    }
  };
  int fracrowtofill = unit;
  while (fracrowleft_ < fracrowtofill) {
    if (needtoreadrow_ && rowsread_ < rows_) ++rowsread_;
    add(fracrowleft_);
    fracrowtofill -= fracrowleft_;
    fracrowleft_ = syscale_;
    needtoreadrow_ = true;
  }
  if (needtoreadrow_ && rowsread_ < rows_) {
    ++rowsread_;
    needtoreadrow_ = false;
  }
  add(fracrowtofill);
  fracrowleft_ -= fracrowtofill;
  if (fracrowleft_ == 0) {
    fracrowleft_ = syscale_;
    needtoreadrow_ = true;
  }
  ++windows_stepped_;
}

// Steps past the rows whose window equals current_'s to the next one that differs.
void RowScaler::look_ahead() {
  have_upcoming_ = false;
  while (windows_stepped_ < newrows_) {
    step_window(upcoming_);
    if (upcoming_.first != current_.first || upcoming_.count != current_.count ||
        !std::equal(current_.weights.get(), current_.weights.get() + current_.count,
                    upcoming_.weights.get())) {
      have_upcoming_ = true;
      return;
    }
    ++repeats_;
  }
}

bool RowScaler::begin_row() {
  if (status_ != 0 || rows_out_ >= newrows_) return false;
  repeating_ = rows_out_ > 0 && repeats_ > 0;
  if (repeating_) {
    --repeats_;
    return true;
  }
  if (rows_out_ == 0) {
    step_window(current_);
  } else {
    std::swap(current_, upcoming_);
    have_upcoming_ = false;
  }
  taken_ = 0;
  group_start_ = 0;
  sums_started_ = false;
  return true;
}

bool RowScaler::wants_input() {
  if (repeating_) return false;
  while (taken_ < current_.count) {
    if (current_.first + taken_ == pulled_) {
      keep_live_row();
      return true;
    }
    // The one row an earlier window already pulled: it was kept for this one.
    ++taken_;
    if (taken_ - group_start_ == ring_rows_ && taken_ < current_.count) add_group(nullptr);
  }
  return false;
}

void RowScaler::take_input(const unsigned char* row) {
  live_ = row;
  live_row_ = pulled_++;
  ++taken_;
  if (taken_ - group_start_ == ring_rows_ && taken_ < current_.count) add_group(nullptr);
}

const unsigned char* RowScaler::row_data(int row) const {
  if (live_ != nullptr && row == live_row_) return live_;
  return ring_.get() + std::size_t(row % ring_rows_) * used_width_;
}

// The caller's row is about to be replaced: keep a copy when a window still needs it.
void RowScaler::keep_live_row() {
  if (live_ == nullptr) return;
  const bool pending = live_row_ >= current_.first + group_start_ && live_row_ <= current_.last();
  const bool carried = have_upcoming_ && upcoming_.first == live_row_;
  if (pending || carried)
    std::memcpy(ring_.get() + std::size_t(live_row_ % ring_rows_) * used_width_, live_,
                used_width_);
  live_ = nullptr;
}

// Adds the rows taken since the last group into sums_, or finishes the row into out.
void RowScaler::add_group(unsigned char* out) {
  const unsigned char* rows[max_ring_rows];
  const int count = taken_ - group_start_;
  for (int i = 0; i < count; ++i) rows[i] = row_data(current_.first + group_start_ + i);
  const std::int16_t* weights = current_.weights.get() + group_start_;
  const ScaleKernels& kernels = kernels_for(avx2_);
  if (out != nullptr && !sums_started_) {
    kernels.blend_window(rows, weights, count, used_width_, out, cap_);
  } else {
    kernels.blend_rows(rows, weights, count, used_width_, sums_started_ ? sums_.get() : nullptr,
                       sums_.get(), out, cap_);
  }
  sums_started_ = true;
  group_start_ = taken_;
}

const unsigned char* RowScaler::finish_row() {
  ++rows_out_;
  if (repeating_) return out_row_.get();
  const unsigned char* vertical = intermediate_.get();
  // One row taken whole averages to itself.
  if (current_.count == 1 && current_.weights[0] == unit && cap_ >= 255) {
    vertical = row_data(current_.first);
  } else {
    add_group(intermediate_.get());
  }
  scale_across(vertical);
  group_start_ = taken_;
  look_ahead();
  keep_live_row();
  return out_row_.get();
}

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

  RowScaler scaler{cols, rows, newcols, newrows, image_in->num_components, image_in->max_val,
                   proportional};
  if (scaler.status() != 0) return scaler.status();
  if (debugging) console_out("into scale routine\n");

  const std::size_t comps = std::size_t(std::max(image_in->num_components, 0));
  const std::size_t in_step = std::size_t(cols) * comps;
  const std::size_t out_step = std::size_t(newcols) * comps;
  // Only the reached samples are written: the rest keep what the block held.
  const std::size_t reached = std::size_t(scaler.reached_columns()) * comps;
  const unsigned char* next_input = image_in->data;
  auto fetch = [&] {
    const unsigned char* row = next_input;
    next_input += in_step;
    return row;
  };
  for (int r = 0; r < newrows; ++r) {
    const unsigned char* row = scaler.next_row(fetch);
    if (reached > 0) std::memcpy(image_out->data + std::size_t(r) * out_step, row, reached);
  }
  return 0;
}
