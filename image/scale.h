// Rescaling by area averaging in 1/4096 fixed point: the vertical pass into an
// intermediate row, then the horizontal pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/image_types.h"

// Scales image_in into image_out, whose sizes say what to produce and whose block
// must exist. 0 done; 1 a null record; 2 the component counts differ; 3 an empty
// input, a missing output block or a factor the fixed point cannot represent;
// 99 or 98 no memory for the working rows. Samples the scaling does not reach keep
// what the output block held.
int scale_image(image_strct* image_in, image_strct* image_out, int proportional);

// Which inner loops a RowScaler runs; they give the same bytes. `fastest` picks AVX2 when
// the processor has it; asking for AVX2 on a processor without it gets the portable loops.
enum class ScaleKernel { fastest, portable, avx2 };

// Scales a cols x rows picture of comps samples per pixel to newcols x newrows, one output
// row at a time, with exactly the bytes scale_image writes. It holds a few rows, never a
// picture, and shares nothing with other scalers.
class RowScaler {
 public:
  RowScaler(int cols, int rows, int newcols, int newrows, int comps, int maxval, int proportional,
            ScaleKernel kernel = ScaleKernel::fastest);
  RowScaler(const RowScaler&) = delete;
  RowScaler& operator=(const RowScaler&) = delete;

  // 0 ready; otherwise the result scale_image would return (3, 98, 99).
  int status() const { return status_; }

  // The output columns the scaling reaches, the same in every row: the truncated
  // factor of a wide input can leave the last ones unreached.
  int reached_columns() const { return reached_; }

  // The next output row (newcols * comps bytes, rows top to bottom), valid until the next
  // call; null once newrows rows are out or when status() is not 0. Samples the scaling
  // does not reach hold 255 (create_buffer's preset). Input rows are pulled in order, each
  // at most once, through fetch(), which returns a pointer to the next input row
  // (cols * comps bytes) valid only until the next fetch() call. Input rows beyond what
  // newrows output rows use are never pulled; the last input row stands in for rows
  // beyond the end. A pulled row is read only during the call that pulled it.
  template <class Fetch>
  const unsigned char* next_row(Fetch&& fetch) {
    if (!begin_row()) return nullptr;
    while (wants_input()) take_input(fetch());
    return finish_row();
  }

 private:
  // The input rows one output row averages, first, first + 1, ..., with their
  // weights in 1/4096 of an output row (4096 in all).
  struct Window {
    int first = 0;
    int count = 0;
    std::unique_ptr<std::int16_t[]> weights;
    int last() const { return first + count - 1; }
  };

  bool plan_columns(int cols, int newcols, int sxscale);
  void step_window(Window& window);
  void look_ahead();
  bool begin_row();
  bool wants_input();
  void take_input(const unsigned char* row);
  const unsigned char* finish_row();
  const unsigned char* row_data(int row) const;
  void keep_live_row();
  void add_group(unsigned char* out);
  void scale_across(const unsigned char* src);

  int status_ = 0;
  int rows_ = 0;
  int newrows_ = 0;
  int comps_ = 0;
  int cap_ = 0;  // the largest value a sample is stored with
  int reached_ = 0;
  std::size_t used_width_ = 0;  // the samples of each row the reached columns draw on

  bool avx2_ = false;

  // Horizontal pass: output pixel j averages taps_ pixels of the intermediate row from
  // sample col_offsets_[j] on, weighted by col_weights_[j * taps_ + k] (zero past its
  // span), plus the few extra pixels of spans longer than taps_.
  int taps_ = 0;
  std::unique_ptr<std::size_t[]> col_offsets_;
  std::unique_ptr<std::int16_t[]> col_weights_;
  // The same weights as one plane per tap with one weight per sample (1 and 3 components).
  std::unique_ptr<std::int16_t[]> sample_weights_;
  int wide_moves_ = 0;  // the pixels from the left whose taps may be read 4 bytes at a time
  int extras_ = 0;
  std::unique_ptr<int[]> extra_pixels_;
  std::unique_ptr<std::size_t[]> extra_offsets_;
  std::unique_ptr<std::int16_t[]> extra_weights_;

  // Vertical pass, stepped one output row at a time.
  int syscale_ = 0;
  int rowsread_ = 0;
  int fracrowleft_ = 0;
  bool needtoreadrow_ = true;
  int windows_stepped_ = 0;
  Window current_;   // the window of the row being made (or last made)
  Window upcoming_;  // the next window that differs from it
  bool have_upcoming_ = false;
  int repeats_ = 0;  // rows after current_'s that have the same window, hence the same bytes
  bool repeating_ = false;
  int rows_out_ = 0;

  // Input rows: pulled_ so far; the last one may still be the caller's (live_). Rows a
  // window needs after another pull are copied to slot row % ring_rows_ of ring_.
  int pulled_ = 0;
  const unsigned char* live_ = nullptr;
  int live_row_ = -1;
  int ring_rows_ = 0;
  std::unique_ptr<unsigned char[]> ring_;
  // A window longer than the ring is added up in groups of ring_rows_ rows.
  std::unique_ptr<std::int32_t[]> sums_;
  bool sums_started_ = false;
  int taken_ = 0;        // rows of current_ pulled or found held
  int group_start_ = 0;  // the first of them not yet added into sums_

  std::unique_ptr<unsigned char[]> intermediate_;
  std::unique_ptr<unsigned char[]> out_row_;
};
