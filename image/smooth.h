// Centre-weighted smoothing over a box around every inner sample, for a whole
// picture in place or one row at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/image_types.h"

// 0 smoothed (or declined because the neighbour weight is 0), 1 null record,
// 2 no room to smooth in (an empty picture, a size create_buffer would refuse,
// or no memory for the rows in hand); the record is unchanged unless the result is 0.
// The picture is smoothed in place: its block stays the same.
int smooth_image(image_strct* image_buffer, int center_weight, int box_size);

struct SmoothWeights {
  int center;  // weight of the sample itself, out of 256
  int side;    // weight of each of the other box_size * box_size - 1 samples
};
// The weights smooth_image uses: center + side * (box_size * box_size - 1) == 256.
// A box below 2 has no neighbours: {256, 0}, and smooth_image leaves the picture.
SmoothWeights smooth_weights(int center_weight, int box_size);

// The weights when center_weight and box_size smooth at all. False for a box below 2,
// and, after the "EXITING" line smooth_image prints for it, when the neighbours get no
// weight: the picture is then left as it is.
bool weights_that_smooth(int center_weight, int box_size, SmoothWeights* weights);

// Rows out[0..count) smoothed by a 3 x 3 box with these weights: out[k] is the row
// in[k + 1] smoothed with the rows in[k] above it and in[k + 2] below it (per_row
// samples each, a pixel being step samples); the first and last pixel of each row are
// copied unchanged, as a BoxSmoother leaves them. Rows of at least 3 pixels: the caller
// copies the rows a box cannot reach (the first and last of a picture) itself.
void smooth_rows_3x3(unsigned char* const* out, const unsigned char* const* in, int count,
                     std::size_t per_row, std::size_t step, SmoothWeights weights);

// Which row kernels a BoxSmoother runs. `fastest` picks AVX-512 BW, else AVX2, as
// the processor has them; asking for kernels the processor lacks gets the portable ones.
enum class SmoothKernel { fastest, portable, avx2, avx512 };
bool avx2_kernels_available();
bool avx512_kernels_available();  // AVX-512 BW

// Smooths a width x height picture of comps samples per pixel one output row at a time,
// holding only a ring of input rows (box + 1 of them; for a 3 x 3 box, which makes
// its rows in groups, rows_ahead() + 2). Weights as smooth_image computes them.
// The box spans rows and columns -(box-1)/2 to +box/2 around a sample; rows and
// columns within reach of an edge come out unchanged, and so does every row when
// box is below 2. Each smoother has only its own state: separate smoothers may run
// on separate threads.
class BoxSmoother {
 public:
  BoxSmoother(int width, int height, int comps, int center, int side, int box,
              SmoothKernel kernel = SmoothKernel::fastest);
  // False when its ring could not be obtained, and for sizes below 1 or a box
  // above 257 (whose column sums would not fit 16 bits).
  bool ok() const { return ring_ != nullptr; }
  // The next output row (rows come out top to bottom, height of them), width * comps bytes,
  // valid until the next call; null once every row is out or when !ok(). Input rows are
  // pulled, in order and each exactly once, through fetch(unsigned char* dst), which
  // writes the next input row (width * comps bytes) into dst. Output row r pulls input
  // rows up to min(r + rows_ahead(), height - 1) and no further.
  template <class Fetch>
  const unsigned char* next_row(Fetch&& fetch) {
    if (!ok() || next_out_ >= height_) return nullptr;
    const int last_needed = std::min(next_out_ + ahead_, height_ - 1);
    for (; fetched_ <= last_needed; ++fetched_) fetch(ring_row(fetched_));
    return smooth_next_row();
  }
  // How far below an output row the smoother reads: box / 2, and for a 3 x 3 box the
  // rows of the whole group the row is made with. Between a decoder and an encoder,
  // 32 rows made at a time cost about half as much as one row at a time (measured).
  int rows_ahead() const { return ahead_; }
  // The next output row of a picture that is whole in hand: its rows are read where
  // they are (block, width * comps bytes apart, left as they are), and none is
  // copied. A smoother serves one way of taking rows: this, or next_row.
  const unsigned char* next_row_in_block(const unsigned char* block) {
    if (!ok() || next_out_ >= height_) return nullptr;
    block_ = block;
    fetched_ = height_;
    return smooth_next_row();
  }

 private:
  struct FreeBlock {
    void operator()(void* p) const noexcept { std::free(p); }
  };
  unsigned char* ring_row(int row) const;
  const unsigned char* input_row(int row) const;  // from the block when there is one
  const unsigned char* smooth_next_row();
  void start_column_sums();

  int height_, center_, side_, box_;
  int before_, after_;  // box rows and columns above/left of a sample, below/right of it
  int group_;           // rows made together: 1, or 32 for a 3 x 3 box
  int ahead_;           // input rows read below an output row (rows_ahead)
  int ring_rows_;
  std::size_t step_;    // samples from one pixel to the next: comps
  std::size_t per_row_;
  bool inner_columns_;  // the picture is at least box wide
  bool fits_16_bits_;
  const struct SmoothRowKernels* kernels_;
  int fetched_ = 0;
  int next_out_ = 0;
  int group_first_ = 0, group_end_ = 0;  // rows made together and waiting in out_
  const unsigned char* block_ = nullptr;  // the whole picture, for next_row_in_block
  std::unique_ptr<unsigned char, FreeBlock> ring_;
  std::unique_ptr<unsigned char, FreeBlock> out_;
  // Column sums of the box's rows, even-numbered samples first, then odd-numbered ones.
  std::unique_ptr<std::uint16_t, FreeBlock> sums_;
};
