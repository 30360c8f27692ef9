#include "base/console.h"
#include "image/smooth.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/buffer.h"
#include "base/processor.h"

namespace {

// (v + 127) / 256: a result exactly half-way between two integers goes down.
// Out-of-range weights (reachable only through direct calls) are kept in 0..255.
inline unsigned char weighted_sample(int v) {
  const int q = (v + 127) / 256;
  return static_cast<unsigned char>(q > 255 ? 255 : (q < 0 ? 0 : q));
}

// Column sums, split: the sum for sample i is even[i / 2] for an even i, odd[i / 2] for an odd one.
struct ColumnSums {
  std::uint16_t* even;
  std::uint16_t* odd;
  std::uint16_t& at(std::size_t i) const { return (i & 1) != 0 ? odd[i / 2] : even[i / 2]; }
};
ColumnSums split_sums(std::uint16_t* block, std::size_t per_row) {
  return {block, block + (per_row + 1) / 2};
}

// Any weights, one sample at a time: the ends of rows too short for a vector, and
// weights outside 0..256 (direct calls), in 32 bits and clamped.
void smooth_3x3_scalar(unsigned char* dst, const unsigned char* above, const unsigned char* row,
                       const unsigned char* below, std::size_t first, std::size_t last,
                       std::size_t step, int center, int side) {
  for (std::size_t i = first; i < last; ++i) {
    const int s = above[i - step] + above[i] + above[i + step] + row[i - step] + row[i + step] +
                  below[i - step] + below[i] + below[i + step];
    dst[i] = weighted_sample(side * s + center * row[i]);
  }
}

void smooth_box_scalar(unsigned char* dst, const unsigned char* row, ColumnSums sums,
                       std::size_t first, std::size_t last, std::size_t step, int before, int box,
                       int center, int side) {
  for (std::size_t i = first; i < last; ++i) {
    int s = -row[i];
    for (int d = 0; d < box; ++d) s += sums.at(i - before * step + d * step);
    dst[i] = weighted_sample(side * s + center * row[i]);
  }
}

// The vector kernels hold two samples in each 16-bit lane: an even-numbered sample
// and the odd one after it (in the low and high byte on a little-endian machine).
// A mask and a shift split them into two vectors of sums without any shuffle, and
// (even >> 8) | (odd & 0xFF00) puts two results back in place. With weights of 0 or
// more that add up to 256, side * S + center * p + 127 is at most 256 * 255 + 127,
// so 16-bit lanes hold every sum exactly. The kernels are written once over the vector
// type and built twice: 16-byte vectors for any processor, 32-byte ones for AVX2.
using Lanes16 = std::uint16_t __attribute__((vector_size(16)));
using Lanes32 = std::uint16_t __attribute__((vector_size(32)));
using Lanes64 = std::uint16_t __attribute__((vector_size(64)));

// Vectors go through references: a vector passed by value to a function built
// without AVX would change the calling convention.
template <class V>
[[gnu::always_inline]] inline void load(V& v, const void* p) {
  std::memcpy(&v, p, sizeof v);
}
template <class V>
[[gnu::always_inline]] inline void store(void* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}
constexpr bool little_endian = std::endian::native == std::endian::little;
template <class V>
[[gnu::always_inline]] inline void add_split(V& even, V& odd, const unsigned char* p) {
  V w;
  load(w, p);
  if constexpr (little_endian) {
    even += w & 0xFF;
    odd += w >> 8;
  } else {
    even += w >> 8;
    odd += w & 0xFF;
  }
}
// even and odd hold v = 256 * result + remainder; the result is the high byte.
template <class V>
[[gnu::always_inline]] inline void store_weighted(unsigned char* dst, const V& even, const V& odd) {
  if constexpr (little_endian)
    store(dst, (even >> 8) | (odd & 0xFF00));
  else
    store(dst, (even & 0xFF00) | (odd >> 8));
}

// Rows out[0..K-1] from the input rows in[0..K+1]: out[k] smooths in[k + 1]. Each
// input row's three samples a step apart are loaded once and serve every output row
// they touch, so K rows at once load each input row once instead of three times.
// T, the sum of all nine samples, is kept as the sum of the words and the sum of
// their high bytes: the word sum less 256 times the high-byte sum is the sum of the
// low bytes, exact since it fits 16 bits and the word sum's wrap cancels, which saves
// a mask per load over splitting every load. v = side * T + (center - side) * p is
// side * S + center * p, and a negative center - side wraps to the same 16-bit v.
template <class V, int K>
[[gnu::always_inline]] inline void smooth_3x3_lanes(unsigned char* const* out,
                                                    const unsigned char* const* in,
                                                    std::size_t first, std::size_t last,
                                                    std::size_t step, int center, int side) {
  const auto s16 = static_cast<std::uint16_t>(side);
  const auto cs16 = static_cast<std::uint16_t>(center - side);
  std::size_t i = first;
  for (; i + sizeof(V) <= last; i += sizeof(V)) {
    V all[K + 2], high[K + 2], middle[K + 2];
#pragma GCC unroll 8
    for (int k = 0; k < K + 2; ++k) {
      V left, right;
      load(left, in[k] + i - step);
      load(middle[k], in[k] + i);
      load(right, in[k] + i + step);
      all[k] = left + middle[k] + right;
      high[k] = (left >> 8) + (middle[k] >> 8) + (right >> 8);
    }
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) {
      const V sum_all = all[k] + all[k + 1] + all[k + 2];
      const V sum_high = high[k] + high[k + 1] + high[k + 2];
      const V sum_low = sum_all - (sum_high << 8);
      const V& se = little_endian ? sum_low : sum_high;
      const V& so = little_endian ? sum_high : sum_low;
      V pe{}, po{};
      add_split(pe, po, in[k + 1] + i);
      store_weighted(out[k] + i, se * s16 + pe * cs16 + 127, so * s16 + po * cs16 + 127);
    }
  }
  for (int k = 0; k < K; ++k)
    smooth_3x3_scalar(out[k], in[k], in[k + 1], in[k + 2], i, last, step, center, side);
}

// The box columns whose sums lie in the same halves. For the output samples
// 2h and 2h + 1 such a column adds even_half[h + q] and odd_half[h + q]; each
// further column of the run is q_step entries on.
struct ColumnRun {
  const std::uint16_t* even_half;
  const std::uint16_t* odd_half;
  std::ptrdiff_t q;
  std::ptrdiff_t q_step;
  int count;
};

// Column k (k samples from the output) of an even output 2h is sample 2h + k: with
// an even k that is even[h + k / 2], and odd[h + k / 2] for the odd output; with an
// odd k, odd[h + (k - 1) / 2] and even[h + (k + 1) / 2]. With an odd step the two
// kinds of column alternate, with an even one there is one kind. Run 0 holds the
// columns of the first column's kind, run 1 the others.
inline ColumnRun box_column_run(ColumnSums sums, std::size_t step, int before, int box,
                                int run) {
  const auto k_step = static_cast<std::ptrdiff_t>(step);
  const std::ptrdiff_t k = -static_cast<std::ptrdiff_t>(before) * k_step + run * k_step;
  const bool alternates = (step & 1) != 0;
  const int first_count = alternates ? (box + 1) / 2 : box;
  const bool even_k = (k & 1) == 0;
  return {even_k ? sums.even : sums.odd, even_k ? sums.odd : sums.even + 1, k >> 1,
          alternates ? k_step : k_step / 2, run == 0 ? first_count : box - first_count};
}

template <class V>
[[gnu::always_inline]] inline void add_run(V& even_sum, V& odd_sum, const ColumnRun& run,
                                           std::ptrdiff_t half) {
  std::ptrdiff_t q = half + run.q;
#pragma GCC unroll 16
  for (int d = 0; d < run.count; ++d, q += run.q_step) {
    V e, o;
    load(e, run.even_half + q);
    load(o, run.odd_half + q);
    even_sum += e;
    odd_sum += o;
  }
}

// B, the sum of the whole box, comes from box column sums; v = side * B + (center - side) * p
// is side * (B - p) + center * p, and a negative center - side wraps to the same 16-bit v.
// A fixed_box or fixed_step of 0 takes the argument instead; fixed ones let the
// column loops unroll.
template <class V, int fixed_box, int fixed_step>
[[gnu::always_inline]] inline void smooth_box_lanes(unsigned char* dst, const unsigned char* row,
                                                    ColumnSums sums, std::size_t first,
                                                    std::size_t last, std::size_t any_step,
                                                    int any_box, int center, int side) {
  const int box = fixed_box != 0 ? fixed_box : any_box;
  const std::size_t step = fixed_step != 0 ? fixed_step : any_step;
  const int before = (box - 1) / 2;
  const auto s16 = static_cast<std::uint16_t>(side);
  const auto cs16 = static_cast<std::uint16_t>(center - side);
  std::size_t i = first;
  // A vector starts on an even sample, where both halves of the sums line up.
  if ((i & 1) != 0 && i < last) {
    smooth_box_scalar(dst, row, sums, i, i + 1, step, before, box, center, side);
    ++i;
  }
  const ColumnRun first_run = box_column_run(sums, step, before, box, 0);
  const ColumnRun second_run = box_column_run(sums, step, before, box, 1);
  for (; i + sizeof(V) <= last; i += sizeof(V)) {
    const auto half = static_cast<std::ptrdiff_t>(i / 2);
    V be{}, bo{};
    add_run(be, bo, first_run, half);
    add_run(be, bo, second_run, half);
    V pe{}, po{};
    add_split(pe, po, row + i);
    store_weighted(dst + i, be * s16 + pe * cs16 + 127, bo * s16 + po * cs16 + 127);
  }
  smooth_box_scalar(dst, row, sums, i, last, step, before, box, center, side);
}

// sums += entering - leaving, per sample; the sums stay exact modulo 2^16.
template <class V>
[[gnu::always_inline]] inline void slide_sums_lanes(ColumnSums sums,
                                                    const unsigned char* entering,
                                                    const unsigned char* leaving,
                                                    std::size_t count) {
  std::size_t i = 0;
  for (; i + sizeof(V) <= count; i += sizeof(V)) {
    V ie{}, io{}, le{}, lo{}, e, o;
    add_split(ie, io, entering + i);
    add_split(le, lo, leaving + i);
    load(e, sums.even + i / 2);
    load(o, sums.odd + i / 2);
    store(sums.even + i / 2, e + ie - le);
    store(sums.odd + i / 2, o + io - lo);
  }
  for (; i < count; ++i) {
    std::uint16_t& s = sums.at(i);
    s = static_cast<std::uint16_t>(s + entering[i] - leaving[i]);
  }
}

using BoxKernel = void (*)(unsigned char* dst, const unsigned char* row, ColumnSums sums,
                           std::size_t first, std::size_t last, std::size_t step, int box,
                           int center, int side);

// Rows that one call of a 3 x 3 kernel makes: one, or four when the input rows around
// all four are in hand. A smoother makes rows_made_together rows at once where it can.
constexpr int single_row = 1;
constexpr int row_group = 4;
constexpr int rows_made_together = 8 * row_group;

// The row kernels for one vector width, built for one instruction set: the three
// functions are the same for every width, only the vector type and the target
// attribute differ (an attribute cannot come from a template argument).
#define PELMORA_ROW_KERNELS(Name, V, target_attribute)                                     \
  struct Name {                                                                            \
    template <int K>                                                                       \
    target_attribute static void smooth_3x3(unsigned char* const* out,                     \
                                            const unsigned char* const* in,                \
                                            std::size_t first, std::size_t last,           \
                                            std::size_t step, int center, int side) {      \
      smooth_3x3_lanes<V, K>(out, in, first, last, step, center, side);                    \
    }                                                                                      \
    template <int fixed_box, int fixed_step>                                               \
    target_attribute static void smooth_box(unsigned char* dst, const unsigned char* row,  \
                                            ColumnSums sums, std::size_t first,            \
                                            std::size_t last, std::size_t step, int box,   \
                                            int center, int side) {                        \
      smooth_box_lanes<V, fixed_box, fixed_step>(dst, row, sums, first, last, step, box,   \
                                                 center, side);                            \
    }                                                                                      \
    target_attribute static void slide_sums(ColumnSums sums, const unsigned char* entering, \
                                            const unsigned char* leaving,                  \
                                            std::size_t count) {                           \
      slide_sums_lanes<V>(sums, entering, leaving, count);                                 \
    }                                                                                      \
  };

PELMORA_ROW_KERNELS(PortableLanes, Lanes16, )
#if defined(__x86_64__) || defined(__i386__)
PELMORA_ROW_KERNELS(Avx2Lanes, Lanes32, [[gnu::target("avx2")]])
PELMORA_ROW_KERNELS(Avx512Lanes, Lanes64, [[gnu::target("avx512bw")]])
#endif
#undef PELMORA_ROW_KERNELS

template <class Lanes, int box>
BoxKernel box_kernel_for_step(std::size_t step) {
  switch (step) {
    case 1: return &Lanes::template smooth_box<box, 1>;
    case 3: return &Lanes::template smooth_box<box, 3>;
    default: return &Lanes::template smooth_box<box, 0>;
  }
}

// The boxes the command line accepts, with gray and colour steps, get kernels of
// their own; any other box or step gets the general one.
template <class Lanes>
BoxKernel box_kernel(int box, std::size_t step) {
  switch (box) {
    case 2: return box_kernel_for_step<Lanes, 2>(step);
    case 4: return box_kernel_for_step<Lanes, 4>(step);
    case 5: return box_kernel_for_step<Lanes, 5>(step);
    case 6: return box_kernel_for_step<Lanes, 6>(step);
    case 7: return box_kernel_for_step<Lanes, 7>(step);
    case 8: return box_kernel_for_step<Lanes, 8>(step);
    case 9: return box_kernel_for_step<Lanes, 9>(step);
    case 10: return box_kernel_for_step<Lanes, 10>(step);
    default: return &Lanes::template smooth_box<0, 0>;
  }
}

}  // namespace

struct SmoothRowKernels {
  decltype(&PortableLanes::smooth_3x3<single_row>) smooth_3x3;
  decltype(&PortableLanes::smooth_3x3<row_group>) smooth_3x3_group;
  decltype(&PortableLanes::slide_sums) slide_sums;
  BoxKernel (*box_kernel)(int box, std::size_t step);
};

namespace {


constexpr SmoothRowKernels portable_kernels{PortableLanes::smooth_3x3<single_row>,
                                            PortableLanes::smooth_3x3<row_group>,
                                            PortableLanes::slide_sums,
                                      box_kernel<PortableLanes>};
#if defined(__x86_64__) || defined(__i386__)
constexpr SmoothRowKernels avx2_kernels{Avx2Lanes::smooth_3x3<single_row>,
                                        Avx2Lanes::smooth_3x3<row_group>, Avx2Lanes::slide_sums,
                                  box_kernel<Avx2Lanes>};
constexpr SmoothRowKernels avx512_kernels{Avx512Lanes::smooth_3x3<single_row>,
                                          Avx512Lanes::smooth_3x3<row_group>,
                                          Avx512Lanes::slide_sums,
                                    box_kernel<Avx512Lanes>};
#endif

// The kernels asked for, or the best the processor has for `fastest`; a processor
// without what was asked for gets the portable ones.
const SmoothRowKernels* kernels_for(SmoothKernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
  const bool avx512 = avx512_kernels_available(), avx2 = avx2_kernels_available();
  if ((kernel == SmoothKernel::fastest || kernel == SmoothKernel::avx512) && avx512)
    return &avx512_kernels;
  if ((kernel == SmoothKernel::fastest || kernel == SmoothKernel::avx2) && avx2) return &avx2_kernels;
#else
  (void)kernel;
#endif
  return &portable_kernels;
}

// The largest box whose column sums (box * 255) fit 16 bits.
constexpr int max_box = 257;

// Rows out[0..count) of a 3 x 3 box, out[k] smoothing in[k + 1] with the rows in[k]
// above it and in[k + 2] below, four to a kernel call; the samples within a pixel of
// the row's ends (first and per_row - last of them) are copied unchanged.
void smooth_3x3_rows(const SmoothRowKernels& kernels, unsigned char* const* out,
                     const unsigned char* const* in, int count, std::size_t first, std::size_t last,
                     std::size_t per_row, std::size_t step, int center, int side) {
  int k = 0;
  for (; k + row_group <= count; k += row_group)
    kernels.smooth_3x3_group(out + k, in + k, first, last, step, center, side);
  for (; k < count; ++k) kernels.smooth_3x3(out + k, in + k, first, last, step, center, side);
  for (k = 0; k < count; ++k) {
    std::memcpy(out[k], in[k + 1], first);
    std::memcpy(out[k] + last, in[k + 1] + last, per_row - last);
  }
}

}  // namespace

void smooth_rows_3x3(unsigned char* const* out, const unsigned char* const* in, int count,
                     std::size_t per_row, std::size_t step, SmoothWeights weights) {
  if (count <= 0) return;
  const std::size_t first = step, last = per_row - step;
  if (weights.center >= 0 && weights.side >= 0 && weights.center + 8 * weights.side == 256) {
    smooth_3x3_rows(*kernels_for(SmoothKernel::fastest), out, in, count, first, last, per_row, step,
                    weights.center, weights.side);
    return;
  }
  for (int k = 0; k < count; ++k) {
    smooth_3x3_scalar(out[k], in[k], in[k + 1], in[k + 2], first, last, step, weights.center, weights.side);
    std::memcpy(out[k], in[k + 1], first);
    std::memcpy(out[k] + last, in[k + 1] + last, per_row - last);
  }
}

bool avx512_kernels_available() { return processor_has_avx512bw(); }

bool avx2_kernels_available() { return processor_has_avx2(); }

SmoothWeights smooth_weights(int center_weight, int box_size) {
  if (box_size < 2) return {256, 0};
  const int neighbours = box_size * box_size - 1;
  const int c = (center_weight * 256 + 50) / 100;
  const int side = (256 - c) / neighbours;
  return {256 - side * neighbours, side};
}

BoxSmoother::BoxSmoother(int width, int height, int comps, int center, int side, int box,
                         SmoothKernel kernel)
    : height_{height},
      center_{center},
      side_{side},
      box_{box < 2 ? 1 : box},
      before_{(box_ - 1) / 2},
      after_{box_ / 2},
      group_{box_ == 3 ? rows_made_together : 1},
      ahead_{after_ + group_ - 1},
      ring_rows_{box_ == 3 ? ahead_ + 2 : box_ + 1},
      step_{comps > 0 ? static_cast<std::size_t>(comps) : 0},
      per_row_{0},
      inner_columns_{width >= box_},
      fits_16_bits_{side >= 0 && center >= 0 &&
                    std::int64_t{center} + std::int64_t{side} * (std::int64_t{box_} * box_ - 1) ==
                        256},
      kernels_{kernels_for(kernel)} {
  if (width < 1 || height < 1 || comps < 1 || box > max_box) return;
  const std::uint64_t per_row = std::uint64_t(width) * std::uint64_t(comps);
  const std::uint64_t ring_rows = std::uint64_t(ring_rows_) + std::uint64_t(group_);
  if (per_row > PTRDIFF_MAX / ring_rows / 2) return;
  per_row_ = static_cast<std::size_t>(per_row);
  const bool smooths = box_ >= 2;
  const bool needs_sums = smooths && box_ != 3;
  std::unique_ptr<unsigned char, FreeBlock> ring{
      static_cast<unsigned char*>(std::malloc(per_row_ * static_cast<std::size_t>(ring_rows_)))};
  if (smooths)
    out_.reset(static_cast<unsigned char*>(std::malloc(per_row_ * static_cast<std::size_t>(group_))));
  if (needs_sums)
    sums_.reset(static_cast<std::uint16_t*>(std::malloc((per_row_ + 1) * sizeof(std::uint16_t))));
  if ((smooths && out_ == nullptr) || (needs_sums && sums_ == nullptr)) return;
  ring_ = std::move(ring);
}

unsigned char* BoxSmoother::ring_row(int row) const {
  return ring_.get() + static_cast<std::size_t>(row % ring_rows_) * per_row_;
}

const unsigned char* BoxSmoother::input_row(int row) const {
  return block_ != nullptr ? block_ + static_cast<std::size_t>(row) * per_row_ : ring_row(row);
}

void BoxSmoother::start_column_sums() {
  const ColumnSums sums = split_sums(sums_.get(), per_row_);
  for (std::size_t i = 0; i < per_row_; ++i) {
    std::uint16_t s = 0;
    for (int r = 0; r < box_; ++r) s = static_cast<std::uint16_t>(s + input_row(r)[i]);
    sums.at(i) = s;
  }
}

const unsigned char* BoxSmoother::smooth_next_row() {
  const int r = next_out_++;
  const unsigned char* row = input_row(r);
  if (box_ < 2 || !inner_columns_ || r < before_ || r >= height_ - after_) return row;

  const SmoothRowKernels& kernels = *kernels_;
  unsigned char* out = out_.get();
  const std::size_t first = before_ * step_;
  const std::size_t last = per_row_ - after_ * step_;
  if (box_ == 3) {
    if (r < group_end_) return out + static_cast<std::size_t>(r - group_first_) * per_row_;
    if (fits_16_bits_ && r + group_ <= height_ - after_) {
      // The input rows around the whole group are in hand (next_row has read that far):
      // its rows are made at once, four to a kernel call.
      for (int g = 0; g < group_; g += row_group) {
        const unsigned char* in[row_group + 2];
        unsigned char* outs[row_group];
        for (int k = 0; k < row_group + 2; ++k) in[k] = input_row(r + g - 1 + k);
        for (int k = 0; k < row_group; ++k)
          outs[k] = out + static_cast<std::size_t>(g + k) * per_row_;
        smooth_3x3_rows(kernels, outs, in, row_group, first, last, per_row_, step_, center_, side_);
      }
      group_first_ = r;
      group_end_ = r + group_;
      return out;
    }
    const unsigned char* in[3] = {input_row(r - 1), row, input_row(r + 1)};
    if (fits_16_bits_)
      kernels.smooth_3x3(&out, in, first, last, step_, center_, side_);
    else
      smooth_3x3_scalar(out, in[0], row, in[2], first, last, step_, center_, side_);
  } else {
    const ColumnSums sums = split_sums(sums_.get(), per_row_);
    if (r == before_)
      start_column_sums();
    else
      kernels.slide_sums(sums, input_row(r + after_), input_row(r - before_ - 1), per_row_);
    if (fits_16_bits_)
      kernels.box_kernel(box_, step_)(out, row, sums, first, last, step_, box_, center_, side_);
    else
      smooth_box_scalar(out, row, sums, first, last, step_, before_, box_, center_, side_);
  }
  std::memcpy(out, row, first);
  std::memcpy(out + last, row + last, per_row_ - last);
  return out;
}

bool weights_that_smooth(int center_weight, int box_size, SmoothWeights* weights) {
  // A box of one pixel has no neighbours to share weight with: nothing to do.
  if (box_size < 2) return false;
  *weights = smooth_weights(center_weight, box_size);
  if (weights->side != 0) return true;
  console_out("EXITING: box = %i, center = %i, side weight = %i\n", box_size, weights->center,
              weights->side);
  return false;
}

int smooth_image(image_strct* image_buffer, int center_weight, int box_size) {
  if (debugging) console_out("smoothing image\n");
  if (image_buffer == nullptr) return 1;
  SmoothWeights weights{};
  if (!weights_that_smooth(center_weight, box_size, &weights)) return 0;
  if (debugging) console_out("center = %i, side weight = %i\n", weights.center, weights.side);

  const int x_size = image_buffer->x_size, y_size = image_buffer->y_size;
  const int per_comp = image_buffer->num_components;
  // The smoothed picture is a block of the record's size, so it is announced and
  // refused as create_buffer would make and refuse it, though it is made in place.
  if (announce_buffer(x_size, y_size, per_comp) != 0) return 2;
  BoxSmoother smoother{x_size, y_size, per_comp, weights.center, weights.side, box_size};
  if (!smoother.ok()) return 2;

  const int num_comp = per_comp;
  const int per_row = per_comp * x_size;
  if (debugging) console_out("# comp %i, per_comp %i, per_row %i\n", num_comp, per_comp, per_row);
  // A record with sizes but no block has nothing to read: it is refused like a
  // block that cannot be made, after the same weight and buffer lines.
  if (image_buffer->data == nullptr) return 2;

  // The smoother reads input rows from its own ring once they are fetched, and output
  // row r comes out after input row r is fetched, so it can go straight over it.
  const auto row_bytes = static_cast<std::size_t>(per_row);
  const unsigned char* next_in = image_buffer->data;
  const auto fetch = [&](unsigned char* dst) {
    std::memcpy(dst, next_in, row_bytes);
    next_in += row_bytes;
  };
  unsigned char* out = image_buffer->data;
  for (int r = 0; r < y_size; ++r, out += row_bytes)
    std::memcpy(out, smoother.next_row(fetch), row_bytes);
  return 0;
}
