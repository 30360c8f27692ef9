#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "image/scale.h"
#include "tests/support/capture.h"
#include "tests/support/test_picture.h"

namespace {

using Picture = TestPicture;


using Samples = std::vector<unsigned char>;

struct ScaleCase {
  const char* name;
  int cols, rows, comps;
  Samples in;
  int newcols, newrows, mode;
  Samples out;
};
void PrintTo(const ScaleCase& c, std::ostream* os) { *os << c.name; }

class ScaleExamples : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleExamples, GiveTheAreaAverages) {
  const ScaleCase& c = GetParam();
  Picture in{c.cols, c.rows, c.comps, c.in};
  Picture out{c.newcols, c.newrows, c.comps};
  ASSERT_EQ(scale_image(&in.img, &out.img, c.mode), 0);
  EXPECT_EQ(out.samples(), c.out);
  EXPECT_EQ(in.samples(), c.in);  // the input is only read
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleExamples,
    testing::Values(
        // The means are 50 and 227.5; the 2048 start rounds the second up.
        ScaleCase{"halve_a_row", 4, 1, 1, {0, 100, 200, 255}, 2, 1, FILL_SCALE, {50, 228}},
        ScaleCase{"enlarge_repeats", 2, 1, 1, {0, 255}, 4, 1, FILL_SCALE, {0, 0, 255, 255}},
        // sxscale 2730: the short last column is made up from the last sample.
        ScaleCase{"two_thirds", 3, 1, 1, {0, 90, 180}, 2, 1, FILL_SCALE, {30, 150}},
        // Vertical 20 and 31, then 26: each pass rounds half up (the exact mean is 25.25).
        ScaleCase{"two_by_two_to_one", 2, 2, 1, {10, 20, 30, 41}, 1, 1, FILL_SCALE, {26}},
        ScaleCase{"components_apart", 4, 1, 3,
                  {0, 255, 7, 100, 155, 7, 200, 55, 9, 255, 0, 9}, 2, 1, FILL_SCALE,
                  {50, 205, 7, 228, 28, 9}},
        // Proportional takes the larger ratio (2, the vertical one): each row
        // yields 8 samples of which the first 2 are kept.
        ScaleCase{"proportional_takes_larger", 4, 1, 1, {0, 100, 200, 255}, 2, 2,
                  PROPORTIONAL_SCALE, {0, 0, 0, 0}},
        // Non-zero modes all mean fill.
        ScaleCase{"any_nonzero_mode_fills", 4, 1, 1, {0, 100, 200, 255}, 2, 1, 7, {50, 228}}),
    [](const testing::TestParamInfo<ScaleCase>& p) { return std::string{p.param.name}; });

TEST(ScaleImage, EqualSizesReproduceTheInput) {
  std::mt19937 rng{7};
  for (int comps : {1, 3}) {
    for (int mode : {PROPORTIONAL_SCALE, FILL_SCALE}) {
      Samples samples(std::size_t(23) * 17 * comps);
      for (unsigned char& s : samples) s = static_cast<unsigned char>(rng());
      Picture in{23, 17, comps, samples};
      Picture out{23, 17, comps};
      ASSERT_EQ(scale_image(&in.img, &out.img, mode), 0);
      EXPECT_EQ(out.samples(), samples) << comps << " components, mode " << mode;
    }
  }
}

// 10 x 11 at half size is 5 x 6; both factors become 6/11 (sxscale 2234), so
// each row yields a sixth sample that has no column and is dropped.
TEST(ScaleImage, ProportionalDropsTheSurplusColumn) {
  Picture in{10, 11, 3};
  in.fill(100);
  Picture out{5, 6, 3};
  ASSERT_EQ(scale_image(&in.img, &out.img, PROPORTIONAL_SCALE), 0);
  EXPECT_EQ(out.samples(), Samples(5 * 6 * 3, 100));  // every sample reached, none beyond
}

// 11 x 10 at half size is 6 x 5 with both factors 6/11: the five output rows take
// 9.17 input rows, so the tenth counts with 374/4096 in the last output row only.
TEST(ScaleImage, LastInputRowCountsWithItsShareOnly) {
  Samples samples(11 * 10, 0);
  std::fill(samples.begin() + 9 * 11, samples.end(), 255);
  Picture in{11, 10, 1, samples};
  Picture out{6, 5, 1};
  ASSERT_EQ(scale_image(&in.img, &out.img, PROPORTIONAL_SCALE), 0);
  Samples expected(6 * 5, 0);
  std::fill(expected.begin() + 4 * 6, expected.end(), 23);  // (2048 + 374 * 255) / 4096
  EXPECT_EQ(out.samples(), expected);
}

// 5000 columns to 6: sxscale is 4 where 4.9152 was meant, so the input covers
// only 4.88 output columns; the fifth is made up from the last sample and the
// sixth is never reached and keeps the preset value.
TEST(ScaleImage, UnreachedColumnOfAWideInputKeepsThePreset) {
  Picture in{5000, 1, 1, Samples(5000, 0)};
  Picture out{6, 1, 1};
  out.fill(77);
  ASSERT_EQ(scale_image(&in.img, &out.img, FILL_SCALE), 0);
  EXPECT_EQ(out.samples(), (Samples{0, 0, 0, 0, 0, 77}));
}

TEST(ScaleImage, PrintsTheDebugLineOnlyWhenDebugging) {
  for (int level : {0, 1}) {
    ScopedGlobal<int> debug{debugging, level};
    Picture in{2, 2, 1, {1, 2, 3, 4}};
    Picture out{1, 1, 1};
    StreamCapture cap{1};
    ASSERT_EQ(scale_image(&in.img, &out.img, FILL_SCALE), 0);
    EXPECT_EQ(cap.text(), level ? "into scale routine\n" : "");
  }
}

TEST(ScaleImage, RefusesNullRecordsAndComponentMismatch) {
  Picture gray{2, 2, 1};
  Picture colour{1, 1, 3};
  colour.fill(9);
  EXPECT_EQ(scale_image(nullptr, &gray.img, FILL_SCALE), 1);
  EXPECT_EQ(scale_image(&gray.img, nullptr, FILL_SCALE), 1);
  EXPECT_EQ(scale_image(&gray.img, &colour.img, FILL_SCALE), 2);
  EXPECT_EQ(colour.samples(), Samples(3, 9));
}

// Calls the pipeline never makes: a factor below 1/4096 would never complete an
// output row, and an input without rows or columns has nothing to average. Both
// are refused with 3 and the output is left as it was.
TEST(ScaleImage, RefusesFactorsBelowOneUnitAndEmptyInputs) {
  struct Case { const char* name; int cols, rows, newcols, newrows, mode; };
  const Case cases[] = {
      {"rows_below_one_unit", 1, 5000, 1, 1, FILL_SCALE},     // syscale 4096 / 5000 = 0
      {"cols_below_one_unit", 5000, 1, 1, 1, FILL_SCALE},     // sxscale 0
      {"proportional_below_one_unit", 5000, 5000, 1, 1, PROPORTIONAL_SCALE},
      {"no_output_columns", 4, 4, 0, 4, FILL_SCALE},
  };
  for (const Case& c : cases) {
    Picture in{c.cols, c.rows, 1};
    Picture out{std::max(c.newcols, 1), c.newrows, 1};
    out.fill(7);
    out.img.x_size = c.newcols;
    EXPECT_EQ(scale_image(&in.img, &out.img, c.mode), 3) << c.name;
    out.img.x_size = std::max(c.newcols, 1);
    EXPECT_EQ(out.samples(), Samples(std::size_t(out.img.x_size) * c.newrows, 7)) << c.name;
  }
  for (auto [cols, rows] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-2, -3}}) {
    image_strct empty{};
    empty.x_size = cols;
    empty.y_size = rows;
    empty.num_components = 1;
    empty.max_val = 256;
    unsigned char sample = 0;
    empty.data = &sample;
    Picture out{2, 2, 1};
    EXPECT_EQ(scale_image(&empty, &out.img, FILL_SCALE), 3) << cols << " x " << rows;
  }
  Picture in{2, 2, 1};
  image_strct no_block{};
  no_block.x_size = 2;
  no_block.y_size = 2;
  no_block.num_components = 1;
  EXPECT_EQ(scale_image(&in.img, &no_block, FILL_SCALE), 3);
}

// A factor whose 1/4096 units do not fit 32 bits cannot be represented.
TEST(ScaleImage, RefusesAFactorBeyondTheFixedPoint) {
  Picture in{1, 1, 1, {5}};
  image_strct tall{};  // sizes only: refused before any sample is written
  tall.x_size = 1;
  tall.y_size = 600000;
  tall.num_components = 1;
  unsigned char sample = 0;
  tall.data = &sample;
  EXPECT_EQ(scale_image(&in.img, &tall, FILL_SCALE), 3);
}

}  // namespace
