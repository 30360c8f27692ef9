#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/buffer.h"
#include "image/crop.h"
#include "base/guards.h"
#include "tests/support/capture.h"
#include "tests/support/test_picture.h"

namespace {

using Picture = TestPicture;


int distinct(int x, int y, int c) { return (y * 16 + x) * 3 + c; }

struct CropCase {
  const char* name;
  int left, right, top, bottom;
  int status;
};
void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class CropImage : public testing::TestWithParam<CropCase> {};

// On a 4 x 3 colour picture of distinct samples.
TEST_P(CropImage, KeepsTheInnerRectangleOrRefusesUnchanged) {
  const CropCase& c = GetParam();
  Picture pic{4, 3, 3, distinct};
  const std::vector<unsigned char> before = pic.samples();
  const unsigned char* old_block = pic.img.data;
  ASSERT_EQ(crop_image(&pic.img, c.left, c.right, c.top, c.bottom), c.status);
  if (c.status != 0) {
    EXPECT_EQ(pic.img.data, old_block);
    EXPECT_EQ(pic.img.x_size, 4);
    EXPECT_EQ(pic.img.y_size, 3);
    EXPECT_EQ(pic.samples(), before);
    return;
  }
  const int left = std::max(c.left, 0), right = std::max(c.right, 0);
  const int top = std::max(c.top, 0), bottom = std::max(c.bottom, 0);
  const int w = 4 - left - right, h = 3 - top - bottom;
  EXPECT_EQ(pic.img.x_size, w);
  EXPECT_EQ(pic.img.y_size, h);
  EXPECT_EQ(pic.img.num_components, 3);
  EXPECT_EQ(pic.img.max_val, 256);
  EXPECT_NE(pic.img.data, nullptr);
  std::vector<unsigned char> expected;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) expected.push_back(static_cast<unsigned char>(distinct(x + left, y + top, k)));
  EXPECT_EQ(pic.samples(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CropImage,
    testing::Values(CropCase{"nothing_is_an_identical_copy", 0, 0, 0, 0, 0},
                    CropCase{"every_side", 1, 1, 1, 1, 0},
                    CropCase{"left_and_bottom", 1, 0, 0, 2, 0},
                    CropCase{"right_and_top", 0, 3, 2, 0, 0},
                    CropCase{"exact_fit_leaves_no_columns", 2, 2, 0, 0, 0},
                    CropCase{"exact_fit_leaves_no_rows", 0, 0, 1, 2, 0},
                    CropCase{"exact_fit_both_ways", 4, 0, 0, 3, 0},
                    CropCase{"one_column_too_many", 3, 2, 0, 0, 2},
                    CropCase{"one_row_too_many", 0, 0, 2, 2, 3},
                    CropCase{"width_is_tested_first", 5, 0, 0, 9, 2},
                    // A negative amount is taken as 0; it makes no room for the others.
                    CropCase{"negative_left_is_no_crop", -1, 0, 0, 0, 0},
                    CropCase{"negative_right_with_left", 2, -1, 0, 0, 0},
                    CropCase{"negative_top_with_bottom", 0, 0, -1, 1, 0},
                    CropCase{"negative_bottom", 1, 0, 0, -5, 0},
                    CropCase{"negative_does_not_make_room", -3, 5, 0, 0, 2},
                    CropCase{"negative_row_and_oversized_columns", 9, 0, -1, 0, 2},
                    // Amounts at the ends of the int range must not wrap around to a fit.
                    CropCase{"int_min_columns_are_no_crop", INT_MIN, INT_MIN, 0, 0, 0},
                    CropCase{"int_max_and_int_min", INT_MAX, INT_MIN, 0, 0, 2},
                    CropCase{"int_max_rows", 0, 0, INT_MAX, INT_MAX, 3},
                    CropCase{"int_min_rows_are_no_crop", 0, 0, INT_MIN, INT_MIN, 0}),
    [](const testing::TestParamInfo<CropCase>& p) { return std::string{p.param.name}; });

TEST(CropImageRecord, NullRecordIsRefused) { EXPECT_EQ(crop_image(nullptr, 0, 0, 0, 0), 1); }

// A record that claims samples but has no block: a crop that keeps rows has nothing
// to copy from; one that keeps none needs no block and touches none.
TEST(CropImageRecord, RecordWithoutABlock) {
  image_strct img{};
  img.x_size = 5;
  img.y_size = 3;
  img.num_components = 3;
  EXPECT_EQ(crop_image(&img, 1, 1, 1, 0), 1);
  EXPECT_EQ(crop_image(&img, 1, 1, 3, 0), 0);
  EXPECT_EQ(img.x_size, 3);
  EXPECT_EQ(img.y_size, 0);
  EXPECT_EQ(img.data, nullptr);
}

TEST(CropImageRecord, GrayPictureKeepsItsComponents) {
  Picture pic{5, 2, 1, [](int x, int y, int) { return y * 10 + x; }};
  ASSERT_EQ(crop_image(&pic.img, 1, 2, 1, 0), 0);
  EXPECT_EQ(pic.img.num_components, 1);
  EXPECT_EQ(pic.samples(), (std::vector<unsigned char>{11, 12}));
}

TEST(CropImageRecord, DebugLineComesBeforeEveryTest) {
  ScopedGlobal<int> debug{debugging, 1};
  Picture pic{4, 3, 1, distinct};
  StreamCapture cap{1};
  crop_image(nullptr, 1, 2, 3, 4);
  crop_image(&pic.img, -1, 0, 7, 0);
  EXPECT_EQ(cap.text(),
            "cropping picture left 1, right 2, top 3, bottom 4\r\n"
            "cropping picture left -1, right 0, top 7, bottom 0\r\n");
}

TEST(CropImageRecord, SilentWithoutDebug) {
  Picture pic{4, 3, 1, distinct};
  StreamCapture cap{1};
  crop_image(&pic.img, 1, 0, 0, 0);
  crop_image(&pic.img, 9, 0, 0, 0);
  EXPECT_EQ(cap.text(), "");
}

// The amounts crop_blank_boarders found, from its debug line, and the picture after it.
struct BlankResult {
  std::string amounts;  // "left, right, top, bottom"
  bool crop_called;
};

BlankResult trim(image_strct& img, int trigger) {
  ScopedGlobal<int> debug{debugging, 1};
  StreamCapture cap{1};
  EXPECT_EQ(crop_blank_boarders(&img, trigger), 0);
  const std::string out = cap.text();
  const std::string key = "cropping blanks: ";
  const std::size_t at = out.find(key);
  if (at == std::string::npos) return {"(no amounts line)", false};
  const std::size_t end = out.find('\n', at);
  return {out.substr(at + key.size(), end - at - key.size()),
          out.find("cropping picture") != std::string::npos};
}

// 200 x 4 gray: row 1 has 3 samples off the reference, row 2 has 4, at columns 100 to 103.
int two_hundred_wide(int x, int y, int) {
  if (y == 1 && x >= 100 && x < 103) return 9;
  if (y == 2 && x >= 100 && x < 104) return 9;
  return 0;
}

TEST(CropBlankBoarders, ThreeOf200IsBlankFourIsNot) {
  Picture pic{200, 4, 1, two_hundred_wide};
  const BlankResult r = trim(pic.img, 2);
  // Top: rows 0 and 1 blank. Bottom: row 3 only. Columns 100 to 103 hold 1 of 4 off.
  EXPECT_EQ(r.amounts, "100, 96, 2, 1");
  ASSERT_EQ(pic.img.x_size, 4);
  ASSERT_EQ(pic.img.y_size, 1);
  EXPECT_EQ(pic.samples(), (std::vector<unsigned char>{9, 9, 9, 9}));
}

TEST(CropBlankBoarders, TriggerDecidesWhatIsBlank) {
  struct Case { int trigger; const char* amounts; bool crop_called; };
  // 3 x 3 gray: row 0 is 0 0 0, rows 1 and 2 are 9 9 9; every column is 0 9 9.
  const std::vector<Case> cases = {
      {0, "0, 0, 0, 0", false},       // not even a uniform line is blank
      {-5, "0, 0, 0, 0", false},
      {2, "0, 0, 1, 2", true},        // the bottom is judged against 9, not 0
      {66, "0, 0, 1, 2", true},       // a column with 2 of 3 off: 66.7 + 0.5 is above 66
      {67, "0, 0, 1, 2", true},
      {68, "3, 3, 1, 2", true},
      {100, "3, 3, 1, 2", true},      // a row with every sample off is still not blank
      {101, "3, 3, 3, 3", true},      // every line blank: the crop is refused
      {INT_MAX, "3, 3, 3, 3", true},
  };
  for (const Case& c : cases) {
    Picture pic{3, 3, 1, [](int, int y, int) { return y == 0 ? 0 : 9; }};
    const BlankResult r = trim(pic.img, c.trigger);
    EXPECT_EQ(r.amounts, c.amounts) << "trigger " << c.trigger;
    EXPECT_EQ(r.crop_called, c.crop_called) << "trigger " << c.trigger;
  }
}

TEST(CropBlankBoarders, UniformPictureStaysWhole) {
  Picture pic{5, 4, 3, [](int, int, int) { return 200; }};
  ScopedGlobal<int> debug{debugging, 1};
  StreamCapture cap{1};
  EXPECT_EQ(crop_blank_boarders(&pic.img, 2), 0);
  const std::string out = cap.text();
  EXPECT_NE(out.find("cropping blanks: 5, 5, 4, 4\n"), std::string::npos);
  EXPECT_NE(out.find("cropping picture left 5, right 5, top 4, bottom 4\r\n"), std::string::npos);
  EXPECT_EQ(pic.img.x_size, 5);
  EXPECT_EQ(pic.img.y_size, 4);
}

TEST(CropBlankBoarders, FiveWhiteRowsAndThreeWhiteColumns) {
  const auto sample = [](int x, int y, int c) {
    if (y < 5 || x < 3) return 255;
    return (x * 7 + y * 13 + c * 29) % 200;
  };
  Picture pic{8, 9, 3, sample};
  EXPECT_EQ(trim(pic.img, 2).amounts, "3, 0, 5, 0");
  ASSERT_EQ(pic.img.x_size, 5);
  ASSERT_EQ(pic.img.y_size, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(pic.at(x, y, c), sample(x + 3, y + 5, c));
}

TEST(CropBlankBoarders, HalfAndHalfIsCroppedToNoRows) {
  Picture pic{4, 6, 1, [](int, int y, int) { return y < 3 ? 10 : 200; }};
  EXPECT_EQ(trim(pic.img, 2).amounts, "0, 0, 3, 3");
  EXPECT_EQ(pic.img.x_size, 4);
  EXPECT_EQ(pic.img.y_size, 0);
}

TEST(CropBlankBoarders, SidesAreJudgedOnTheUnchangedPicture) {
  // A white frame one pixel wide: every side finds exactly its own edge line.
  Picture pic{6, 5, 1, [](int x, int y, int) {
    return (x == 0 || y == 0 || x == 5 || y == 4) ? 255 : 40 + x * 10 + y;
  }};
  EXPECT_EQ(trim(pic.img, 2).amounts, "1, 1, 1, 1");
  EXPECT_EQ(pic.img.x_size, 4);
  EXPECT_EQ(pic.img.y_size, 3);
  EXPECT_EQ(pic.at(0, 0), 40 + 10 + 1);
}

TEST(CropBlankBoarders, ColumnReferenceIsTheCornerPixelsFirstSample) {
  // The top-left pixel is (50, 60, 70): a column of (50, 50, 50) pixels has 0 of 3n off,
  // a column of (60, 60, 60) pixels has all off.
  Picture pic{3, 2, 3, [](int x, int y, int c) {
    if (x == 0 && y == 0) return 50 + 10 * c;
    return x == 2 ? 50 : 60;
  }};
  // Left: column 0 has 5 of 6 samples off. Right: the top-right pixel (50, 50, 50) sets 50.
  EXPECT_EQ(trim(pic.img, 2).amounts, "0, 1, 0, 0");
}

TEST(CropBlankBoarders, PictureWithoutRowsOrColumnsIsLeftAlone) {
  for (const auto& [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    image_strct img{};
    BufferGuard guard{img};
    EXPECT_EQ(create_buffer(&img, w, h, 3), 2);
    trim(img, 2);
    EXPECT_EQ(img.x_size, w);
    EXPECT_EQ(img.y_size, h);
    EXPECT_EQ(img.data, nullptr);
  }
}

TEST(CropBlankBoarders, PrintsTriggerAlwaysAndSidesWithDebug) {
  Picture pic{3, 3, 1, distinct};
  {
    StreamCapture cap{1};
    EXPECT_EQ(crop_blank_boarders(nullptr, 7), 1);
    crop_blank_boarders(&pic.img, -3);
    EXPECT_EQ(cap.text(),
              "cropping blank boarders below 7 percent\n"
              "cropping blank boarders below -3 percent\n");
  }
  ScopedGlobal<int> debug{debugging, 1};
  StreamCapture cap{1};
  crop_blank_boarders(&pic.img, 2);
  EXPECT_EQ(cap.text(),
            "cropping blank boarders below 2 percent\n"
            "top side\nbottom side\nleft side\nright side\n"
            "cropping blanks: 0, 0, 0, 0\n");
}

// Straight per-line counting, to check the blocked column walk against.
std::string reference_amounts(const image_strct& img, int trigger) {
  const int w = img.x_size, h = img.y_size, n = img.num_components;
  const auto sample = [&](int x, int y, int c) { return img.data[(std::size_t(y) * w + x) * n + c]; };
  const auto blank = [&](std::int64_t failed, std::int64_t count) {
    return 200 * failed + count <= 2 * std::int64_t{trigger} * count;
  };
  const auto rows = [&](int first, int step) {
    const unsigned char value = sample(0, first, 0);
    int amount = 0;
    for (int y = first; amount < h; y += step, ++amount) {
      int failed = 0;
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c) failed += sample(x, y, c) != value;
      if (!blank(failed, std::int64_t{w} * n)) break;
    }
    return amount;
  };
  const auto columns = [&](int first, int step) {
    const unsigned char value = sample(first, 0, 0);
    int amount = 0;
    for (int x = first; amount < w; x += step, ++amount) {
      int failed = 0;
      for (int y = 0; y < h; ++y)
        for (int c = 0; c < n; ++c) failed += sample(x, y, c) != value;
      if (!blank(failed, std::int64_t{h} * n)) break;
    }
    return amount;
  };
  return std::to_string(columns(0, 1)) + ", " + std::to_string(columns(w - 1, -1)) + ", " +
         std::to_string(rows(0, 1)) + ", " + std::to_string(rows(h - 1, -1));
}

TEST(CropBlankBoarders, MatchesPerLineCountingOnRandomFrames) {
  // Wide and tall pictures cross the column blocks and the 255-row count batches.
  std::mt19937 rng{20261230};
  const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>{lo, hi}(rng); };
  for (int round = 0; round < 60; ++round) {
    const int comps = pick(0, 1) ? 3 : 1;
    const int w = pick(1, 600), h = pick(1, 600);
    const int margin[4] = {pick(0, w / 2), pick(0, w / 2), pick(0, h / 2), pick(0, h / 2)};
    const int noise = pick(0, 6);  // percent of frame samples knocked off the frame value
    const int trigger = pick(-1, 8);
    std::uniform_int_distribution<int> percent{0, 99};
    Picture pic{w, h, comps, [&](int x, int y, int) {
      const bool frame = x < margin[0] || x >= w - margin[1] || y < margin[2] || y >= h - margin[3];
      if (frame) return percent(rng) < noise ? 0 : 255;
      return percent(rng) + 1;
    }};
    const std::string expected = reference_amounts(pic.img, trigger);
    ScopedGlobal<int> debug{debugging, 1};
    StreamCapture cap{1};
    crop_blank_boarders(&pic.img, trigger);
    EXPECT_NE(cap.text().find("cropping blanks: " + expected + "\n"), std::string::npos)
        << w << " x " << h << " x " << comps << ", trigger " << trigger;
  }
}

TEST(CropBlankBoarders, CountsBeyond255RowsInOneColumn) {
  // Column 1 holds 256 samples off the reference out of 600: far from blank (a count kept
  // in one byte would wrap to 0). The off rows sit at both ends, so no row is blank.
  Picture pic{3, 600, 1, [](int x, int y, int) { return x == 1 && (y < 128 || y >= 472) ? 7 : 0; }};
  EXPECT_EQ(trim(pic.img, 2).amounts, "1, 1, 0, 0");
}

}  // namespace
