// The scaler against the whole-picture, one-component-at-a-time scaler it replaced,
// kept here word for word as the oracle: the same results and the same bytes on
// random shapes, through scale_image and through RowScaler's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "image/scale.h"
#include "tests/support/test_picture.h"

namespace reference {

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

int reference_scale_image(image_strct* image_in, image_strct* image_out, int proportional) {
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

}  // namespace reference

namespace {

using Picture = TestPicture;
using Samples = std::vector<unsigned char>;

struct Shape {
  int cols, rows, newcols, newrows, comps, mode, maxval;
};

std::string describe(const Shape& s) {
  std::ostringstream text;
  text << s.cols << " x " << s.rows << " to " << s.newcols << " x " << s.newrows << ", "
       << s.comps << " components, " << (s.mode == PROPORTIONAL_SCALE ? "proportional" : "fill")
       << ", maxval " << s.maxval;
  return text.str();
}

// The share of an output row one input row covers, as the area rule defines it.
std::int64_t row_share(const Shape& s) {
  const std::int64_t sx = std::int64_t{s.newcols} * 4096 / s.cols;
  const std::int64_t sy = std::int64_t{s.newrows} * 4096 / s.rows;
  if (s.mode != PROPORTIONAL_SCALE) return sy;
  return std::int64_t{s.newcols} * s.rows >= std::int64_t{s.newrows} * s.cols ? sx : sy;
}

// Hands out a picture's rows one at a time through a single buffer that each pull
// and each finished output row scribble over, so that a scaler reading a row after
// it may no longer shows in its bytes.
class RowSource {
 public:
  explicit RowSource(const image_strct& img)
      : img_{img}, width_{std::size_t(img.x_size) * img.num_components}, buffer_(width_ + 1) {}
  const unsigned char* fetch() {
    ++pulls_;
    if (next_ >= img_.y_size) {
      ADD_FAILURE() << "pulled row " << next_ << " of a " << img_.y_size << "-row picture";
      return buffer_.data();
    }
    scribble();
    std::copy_n(img_.data + std::size_t(next_) * width_, width_, buffer_.begin());
    ++next_;
    return buffer_.data();
  }
  void scribble() { std::fill(buffer_.begin(), buffer_.end(), static_cast<unsigned char>(++noise_)); }
  int pulls() const { return pulls_; }

 private:
  const image_strct& img_;
  std::size_t width_;
  std::vector<unsigned char> buffer_;
  int next_ = 0;
  int pulls_ = 0;
  unsigned char noise_ = 0x5a;
};

void fill_random(Picture& p, std::mt19937& rng) {
  for (std::size_t i = 0; i < p.size(); ++i) p.img.data[i] = static_cast<unsigned char>(rng());
}

// Checks scale_image and RowScaler against the reference on one shape; true when the
// scaling leaves columns unreached.
bool check_shape(const Shape& s, std::mt19937& rng) {
  SCOPED_TRACE(describe(s));
  Picture in{s.cols, s.rows, s.comps};
  fill_random(in, rng);
  in.img.max_val = s.maxval;
  const unsigned char preset = static_cast<unsigned char>(rng());

  Picture expected{s.newcols, s.newrows, s.comps};
  Picture actual{s.newcols, s.newrows, s.comps};
  expected.fill(preset);
  actual.fill(preset);
  const int result = reference::reference_scale_image(&in.img, &expected.img, s.mode);
  EXPECT_EQ(scale_image(&in.img, &actual.img, s.mode), result);
  EXPECT_EQ(actual.samples(), expected.samples());

  // RowScaler's rows hold 255 where the scaling does not reach: the reference on a white block.
  Picture white{s.newcols, s.newrows, s.comps};
  EXPECT_EQ(reference::reference_scale_image(&in.img, &white.img, s.mode), result);
  bool unreached = false;
  for (ScaleKernel kernel : {ScaleKernel::portable, ScaleKernel::fastest}) {
    SCOPED_TRACE(kernel == ScaleKernel::portable ? "portable loops" : "fastest loops");
    RowScaler scaler{s.cols, s.rows, s.newcols, s.newrows, s.comps, s.maxval, s.mode, kernel};
    EXPECT_EQ(scaler.status(), result);
    if (result != 0) return false;
    RowSource source{in.img};
    const std::size_t width = std::size_t(s.newcols) * s.comps;
    for (int r = 0; r < s.newrows; ++r) {
      const unsigned char* row = scaler.next_row([&] { return source.fetch(); });
      source.scribble();
      EXPECT_TRUE(std::equal(row, row + width, white.img.data + r * width)) << "row " << r;
    }
    EXPECT_EQ(scaler.next_row([&] { return source.fetch(); }), nullptr);
    // The rows newrows output rows cover, the last input row standing in past the end.
    const std::int64_t share = row_share(s);
    const std::int64_t covered = (std::int64_t{s.newrows} * 4096 + share - 1) / share;
    EXPECT_EQ(source.pulls(), std::min<std::int64_t>(covered, s.rows));
    unreached = scaler.reached_columns() < s.newcols;
  }
  return unreached;
}

int random_in(std::mt19937& rng, int lo, int hi) {
  return std::uniform_int_distribution<int>{lo, hi}(rng);
}

int random_comps(std::mt19937& rng) {
  const int choices[] = {1, 3, 1, 3, 2, 4};
  return choices[random_in(rng, 0, 5)];
}

TEST(ScaleAgainstReference, SmallPicturesEnlargedAndShrunk) {
  std::mt19937 rng{2024};
  for (int i = 0; i < 1500; ++i) {
    Shape s{};
    s.cols = random_in(rng, 1, 60);
    s.rows = random_in(rng, 1, 60);
    // From a few pixels up to three times the size, each direction on its own.
    s.newcols = random_in(rng, 1, 3 * s.cols);
    s.newrows = random_in(rng, 1, 3 * s.rows);
    s.comps = random_comps(rng);
    s.mode = random_in(rng, 0, 1) ? FILL_SCALE : PROPORTIONAL_SCALE;
    s.maxval = random_in(rng, 0, 9) ? 256 : random_in(rng, 0, 255);
    check_shape(s, rng);
    if (HasFailure()) return;
  }
}

TEST(ScaleAgainstReference, OddRatiosAndWholeFactors) {
  std::mt19937 rng{11};
  const Shape shapes[] = {
      {10, 11, 5, 6, 3, PROPORTIONAL_SCALE, 256},  // both factors 6/11
      {11, 10, 6, 5, 1, PROPORTIONAL_SCALE, 256},
      {22, 33, 12, 18, 3, FILL_SCALE, 256},
      {11, 11, 6, 6, 3, FILL_SCALE, 256},
      {6, 6, 11, 11, 1, FILL_SCALE, 256},
      {7, 5, 21, 15, 3, FILL_SCALE, 256},  // three times
      {9, 4, 18, 8, 3, PROPORTIONAL_SCALE, 256},  // twice
      {40, 40, 40, 40, 3, FILL_SCALE, 256},
      {60, 60, 2, 2, 3, FILL_SCALE, 256},   // windows of 31 rows: longer than the ring
      {60, 60, 1, 1, 1, PROPORTIONAL_SCALE, 256},
      {45, 50, 13, 3, 3, FILL_SCALE, 100},  // a limit below 255 clips the means
      {4, 8, 4, 2, 1, PROPORTIONAL_SCALE, 256},
      {1, 1, 60, 60, 3, FILL_SCALE, 256},
  };
  for (const Shape& s : shapes) check_shape(s, rng);
}

// Above 4096 columns newcols * 4096 / cols truncates enough to leave the last output
// column unreached; tall pictures shrunk to a few rows average thousands of rows at once.
TEST(ScaleAgainstReference, WideAndTallPictures) {
  std::mt19937 rng{5};
  int unreached = 0;
  for (int i = 0; i < 40; ++i) {
    Shape s{};
    s.cols = random_in(rng, 4097, 12000);
    s.rows = random_in(rng, 1, 3);
    s.newcols = i % 8 == 0 ? random_in(rng, s.cols / 2, s.cols * 2) : random_in(rng, 2, 40);
    s.newrows = random_in(rng, 1, 4);
    s.comps = i % 2 ? 3 : 1;
    s.mode = i % 3 ? FILL_SCALE : PROPORTIONAL_SCALE;
    s.maxval = 256;
    if (check_shape(s, rng)) ++unreached;
  }
  EXPECT_GT(unreached, 0) << "no shape left a column unreached";
  for (int i = 0; i < 6; ++i) {
    Shape s{};
    s.cols = random_in(rng, 1, 5);
    s.rows = random_in(rng, 4097, 9000);
    s.newcols = random_in(rng, 1, 6);
    s.newrows = random_in(rng, 2, 9);
    s.comps = i % 2 ? 3 : 1;
    s.mode = FILL_SCALE;
    s.maxval = 256;
    check_shape(s, rng);
  }
  std::mt19937 again{5};
  EXPECT_TRUE(check_shape({5000, 2, 6, 1, 3, FILL_SCALE, 256}, again));
}

// Proportional scaling takes the larger factor, here the horizontal 1: two output rows
// cover the first two input rows and the other six are never asked for.
TEST(RowScaler, PullsOnlyTheRowsTheOutputCovers) {
  Picture in{4, 8, 1, [](int x, int y, int) { return 10 * y + x; }};
  RowScaler scaler{4, 8, 4, 2, 1, 256, PROPORTIONAL_SCALE};
  ASSERT_EQ(scaler.status(), 0);
  RowSource source{in.img};
  const unsigned char* top = scaler.next_row([&] { return source.fetch(); });
  EXPECT_EQ(Samples(top, top + 4), (Samples{0, 1, 2, 3}));
  const unsigned char* second = scaler.next_row([&] { return source.fetch(); });
  EXPECT_EQ(Samples(second, second + 4), (Samples{10, 11, 12, 13}));
  EXPECT_EQ(source.pulls(), 2);
}

// Three output rows from one input row: one pull, the row repeated.
TEST(RowScaler, EnlargingPullsEachRowOnce) {
  Picture in{2, 1, 3, Samples{1, 2, 3, 4, 5, 6}};
  RowScaler scaler{2, 1, 4, 3, 3, 256, FILL_SCALE};
  ASSERT_EQ(scaler.status(), 0);
  RowSource source{in.img};
  for (int r = 0; r < 3; ++r) {
    const unsigned char* row = scaler.next_row([&] { return source.fetch(); });
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(Samples(row, row + 12), (Samples{1, 2, 3, 1, 2, 3, 4, 5, 6, 4, 5, 6})) << r;
  }
  EXPECT_EQ(scaler.next_row([&] { return source.fetch(); }), nullptr);
  EXPECT_EQ(source.pulls(), 1);
}

// 5000 columns to 6: the sixth column is never reached and holds 255.
TEST(RowScaler, UnreachedColumnsHoldWhite) {
  Picture in{5000, 1, 1};
  in.fill(0);
  RowScaler scaler{5000, 1, 6, 1, 1, 256, FILL_SCALE};
  ASSERT_EQ(scaler.status(), 0);
  EXPECT_EQ(scaler.reached_columns(), 5);
  const unsigned char* row = scaler.next_row([&] { return in.img.data; });
  EXPECT_EQ(Samples(row, row + 6), (Samples{0, 0, 0, 0, 0, 255}));
}

TEST(RowScaler, RefusesWhatScaleImageRefuses) {
  struct Case { const char* name; int cols, rows, newcols, newrows, comps, mode, status; };
  const Case cases[] = {
      {"no_input_rows", 4, 0, 2, 2, 1, FILL_SCALE, 3},
      {"no_input_columns", 0, 4, 2, 2, 1, FILL_SCALE, 3},
      {"negative_output", 4, 4, 4, -1, 1, PROPORTIONAL_SCALE, 3},
      {"no_output_columns", 4, 4, 0, 4, 1, FILL_SCALE, 3},
      {"rows_below_one_unit", 1, 5000, 1, 1, 1, FILL_SCALE, 3},
      {"beyond_the_fixed_point", 1, 1, 1, 600000, 1, FILL_SCALE, 3},
      // No intermediate row of INT_MAX * INT_MAX samples can be had.
      {"no_memory_for_the_intermediate_row", INT_MAX, 1, INT_MAX, 1, INT_MAX, FILL_SCALE, 99},
  };
  for (const Case& c : cases) {
    RowScaler scaler{c.cols, c.rows, c.newcols, c.newrows, c.comps, 256, c.mode};
    EXPECT_EQ(scaler.status(), c.status) << c.name;
    int pulls = 0;
    EXPECT_EQ(scaler.next_row([&]() -> const unsigned char* { ++pulls; return nullptr; }), nullptr)
        << c.name;
    EXPECT_EQ(pulls, 0) << c.name;
  }
}

// Two scalers stepped in turn share nothing: each gives the reference's rows.
TEST(RowScaler, InterleavedScalersKeepApart) {
  std::mt19937 rng{3};
  Picture a{37, 29, 3};
  Picture b{23, 41, 1};
  fill_random(a, rng);
  fill_random(b, rng);
  Picture a_out{17, 13, 3};
  Picture b_out{50, 90, 1};
  ASSERT_EQ(reference::reference_scale_image(&a.img, &a_out.img, FILL_SCALE), 0);
  ASSERT_EQ(reference::reference_scale_image(&b.img, &b_out.img, FILL_SCALE), 0);
  RowScaler sa{37, 29, 17, 13, 3, 256, FILL_SCALE};
  RowScaler sb{23, 41, 50, 90, 1, 256, FILL_SCALE};
  RowSource from_a{a.img};
  RowSource from_b{b.img};
  for (int r = 0; r < 90; ++r) {
    if (r < 13) {
      const unsigned char* row = sa.next_row([&] { return from_a.fetch(); });
      EXPECT_TRUE(std::equal(row, row + 51, a_out.img.data + r * 51)) << "a row " << r;
    }
    const unsigned char* row = sb.next_row([&] { return from_b.fetch(); });
    EXPECT_TRUE(std::equal(row, row + 50, b_out.img.data + r * 50)) << "b row " << r;
  }
}

}  // namespace
