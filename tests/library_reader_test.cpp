/*
 * Checks how deliver_picture turns a library's decoded rows into the record's block: copied,
 * blended onto white by their alpha, or reduced to gray. Each DeliverCase describes a picture of 2
 * x 2 pixels; the test pads its rows, sets gray_scale, describes the bytes in a LibraryPicture and
 * compares the block with the expected one. The picture only points at the padded bytes, so they
 * have to outlive the call.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/guards.h"
#include "base/settings.h"
#include "io/library_reader.h"

namespace {

// Two rows of two pixels as a library hands them over, each row followed by two bytes
// of padding that must never reach the record.
struct DeliverCase {
  std::string name;
  // 1 is gray, 2 gray with alpha, 3 rgb and 4 rgba; rows holds four times this many bytes, one set
  // for each pixel.
  int channels;
  Alpha alpha;
  std::vector<std::uint8_t> rows;  // without the padding
  bool gray_scale = false;
  // Set, it makes red the gray value with no weighting: the pixel 10 11 10 must give 10, where the
  // weighted sum with its rounding half is 11.087 and would give 11.
  bool gray_palette = false;
  int components;
  std::vector<std::uint8_t> expected;
};

std::ostream& operator<<(std::ostream& os, const DeliverCase& c) { return os << c.name; }

class DeliverPicture : public ::testing::TestWithParam<DeliverCase> {};

TEST_P(DeliverPicture, FillsTheBlockByTheRules) {
  const DeliverCase& c = GetParam();
  // For rgb a row is 2 x 3 = 6 bytes and the stride 8. Code that took the rows as packed would
  // start the second one at byte 6, on the padding, and the comparison would fail.
  const std::size_t row = 2 * static_cast<std::size_t>(c.channels), stride = row + 2;
  std::vector<std::uint8_t> padded;
  for (std::size_t y = 0; y < 2; ++y) {
    padded.insert(padded.end(), c.rows.begin() + y * row, c.rows.begin() + (y + 1) * row);
    padded.insert(padded.end(), {0x5A, 0xA5});
  }
  ScopedGlobal<int> gray{gray_scale, c.gray_scale ? 1 : 0};
  LibraryPicture picture;
  picture.width = 2;
  picture.height = 2;
  picture.channels = c.channels;
  picture.alpha = c.alpha;
  picture.rows = padded.data();
  picture.stride = stride;
  picture.gray_palette = c.gray_palette;
  image_strct img{};
  BufferGuard guard{img};
  ASSERT_EQ(deliver_picture("t", &img, picture), 0);
  // A mismatch has to stop the test here: the next line reads expected.size() bytes, and a
  // one-component block needs only 4 where an rgb case expects 12.
  ASSERT_EQ(img.num_components, c.components);
  EXPECT_EQ(std::vector<std::uint8_t>(img.data, img.data + c.expected.size()), c.expected);
}

// Straight alpha 128 over white: (10 128 + 255 127 + 127) / 255 = 132 and 200 gives 227;
// premultiplied: 10 + 127 = 137, and 200 + 127 stops at 255. Opaque rows take their
// colours as they are; a row with one pixel less than opaque takes the rule everywhere.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DeliverPicture,
    ::testing::Values(
        DeliverCase{"rgb_copied", 3, Alpha::none, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false, false, 3,
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        DeliverCase{"rgba_without_alpha_drops_the_fourth_byte", 4, Alpha::none,
                    {1, 2, 3, 0, 4, 5, 6, 9, 7, 8, 9, 0, 10, 11, 12, 0}, false, false, 3,
                    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        DeliverCase{"rgba_straight_opaque_row_then_mixed_row", 4, Alpha::straight,
                    {1, 2, 3, 255, 4, 5, 6, 255, 10, 200, 10, 128, 7, 8, 9, 0}, false, false, 3,
                    {1, 2, 3, 4, 5, 6, 132, 227, 132, 255, 255, 255}},
        DeliverCase{"rgba_premultiplied_mixed_row", 4, Alpha::premultiplied,
                    {1, 2, 3, 255, 4, 5, 6, 255, 10, 200, 10, 128, 7, 8, 9, 255}, false, false, 3,
                    {1, 2, 3, 4, 5, 6, 137, 255, 137, 7, 8, 9}},
        DeliverCase{"gray_copied", 1, Alpha::none, {1, 2, 3, 4}, false, false, 1, {1, 2, 3, 4}},
        DeliverCase{"gray_alpha_opaque_row_then_mixed_row", 2, Alpha::straight,
                    {1, 255, 2, 255, 10, 128, 3, 0}, false, false, 1, {1, 2, 132, 255}},
        // 0.299 10 + 0.587 20 + 0.114 30 + 0.5 = 18.65
        DeliverCase{"rgba_opaque_under_grayscale", 4, Alpha::straight,
                    {10, 20, 30, 255, 0, 0, 0, 255, 255, 255, 255, 255, 10, 20, 30, 255}, true, false, 1,
                    {18, 0, 255, 18}},
        DeliverCase{"gray_palette_keeps_red", 4, Alpha::none,
                    {10, 11, 10, 0, 20, 20, 21, 0, 30, 30, 30, 0, 40, 41, 40, 0}, false, true, 1,
                    {10, 20, 30, 40}}),
    [](const ::testing::TestParamInfo<DeliverCase>& info) { return info.param.name; });

}  // namespace
