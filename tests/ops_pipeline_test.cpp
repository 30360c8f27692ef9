// The built pelmora run on a small JPEG: the crop, turn and contrast steps appear in the
// console exactly when their settings ask for them, and shape the written picture.
#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/temp_dir.h"

namespace {

// 24 x 32 gray in flat 8 x 8 blocks (a flat gray block decodes exactly): a white band
// over the top 8 rows and the left 8 columns, then 50 | 100 / 150 | 200 / 120 | 120.
// Blank-border trimming leaves the 16 x 24 inside; its contrast points are 50 and 200.
std::vector<unsigned char> framed_blocks() {
  std::vector<unsigned char> s;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 24; ++x) {
      if (y < 8 || x < 8) s.push_back(255);
      else if (y < 16) s.push_back(x < 16 ? 50 : 100);
      else if (y < 24) s.push_back(x < 16 ? 150 : 200);
      else s.push_back(120);
    }
  return s;
}

struct RunCase {
  const char* name;
  std::vector<std::string> options;
  const char* steps;  // the lines between reading and smoothing
  int width, height;  // of the written picture
};
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class OpsPipeline : public testing::TestWithParam<RunCase> {};

TEST_P(OpsPipeline, PrintsExactlyTheStepsThatRun) {
  const RunCase& c = GetParam();
  TempDir dir;
  write_test_jpeg(dir.file("pic.jpg"), 24, 32, 1, framed_blocks());
  std::vector<std::string> words = c.options;
  words.push_back("pic.jpg");
  const RunResult r = run_pelmora(words, dir.path().string());
  EXPECT_EQ(r.status, 1);
  const std::string expected = std::string("search for pic.jpg\nreading image pic.jpg\n") +
                               c.steps +
                               "smoothing image with 70 weight\nwriting JPEG pic.j70\n";
  EXPECT_EQ(r.out.substr(0, expected.size()), expected);
  const DecodedJpeg out = decode_jpeg_for_check(dir.file("pic.j70"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.width, c.width);
  EXPECT_EQ(out.height, c.height);
  EXPECT_EQ(out.components, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpsPipeline,
    testing::Values(
        RunCase{"defaults_run_no_step", {}, "", 24, 32},
        // The crop step runs on the sum of the four amounts: 10 - 10 is not above 0.
        RunCase{"top_10_left_minus_10_sums_to_nothing", {"top", "10", "left", "-10"}, "", 24, 32},
        RunCase{"top_and_left", {"top", "4", "left", "2"}, "cropping image\n\n", 22, 28},
        RunCase{"right_and_bottom", {"right", "8", "bottom", "16"}, "cropping image\n\n", 16, 16},
        // The sum is above 0, so the step runs, and a negative amount counts as 0.
        RunCase{"negative_amount_counts_as_0", {"bottom", "8", "right", "-4"},
                "cropping image\n\n", 24, 24},
        RunCase{"top_10_left_minus_5", {"top", "10", "left", "-5"}, "cropping image\n\n", 24, 22},
        RunCase{"crop_blank", {"crop_blank"}, "cropping blank boarders below 2 percent\n", 16, 24},
        RunCase{"crop_trigger_0_trims_nothing", {"crop_blank", "crop_trigger", "0"},
                "cropping blank boarders below 0 percent\n", 24, 32},
        RunCase{"contrast", {"contrast"},
                "contrast correcting image\n\n# comps 1, min 50, max 200\n", 24, 32},
        RunCase{"contrast_with_breaks", {"contrast", "lower_contrast", "40", "upper_contrast", "60"},
                "contrast correcting image\n\n# comps 1, min 120, max 120\n", 24, 32},
        RunCase{"rotate_90", {"rotate", "90"}, "", 32, 24},
        RunCase{"rotate_180", {"rotate", "180"}, "", 24, 32},
        RunCase{"rotate_270", {"rotate", "270"}, "", 32, 24},
        RunCase{"rotate_45_is_no_turn", {"rotate", "45"}, "", 24, 32},
        // Trim, crop, turn, then stretch, in that order.
        RunCase{"every_step", {"contrast", "rotate", "270", "top", "2", "crop_blank"},
                "cropping blank boarders below 2 percent\ncropping image\n\n"
                "contrast correcting image\n\n# comps 1, min 50, max 200\n",
                22, 16}),
    [](const testing::TestParamInfo<RunCase>& p) { return std::string{p.param.name}; });

TEST(OpsPipelineDebug, StepsShowTheirDebugLines) {
  TempDir dir;
  write_test_jpeg(dir.file("pic.jpg"), 24, 32, 1, framed_blocks());
  const RunResult r =
      run_pelmora({"debug", "crop_blank", "left", "1", "rotate", "90", "pic.jpg"}, dir.path().string());
  for (const char* line : {"top side\nbottom side\nleft side\nright side\n",
                           "cropping blanks: 8, 0, 8, 0\n",
                           "cropping picture left 8, right 0, top 8, bottom 0\r\n",
                           "cropping picture left 1, right 0, top 0, bottom 0\r\n",
                           "rotating picture\r\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;
  const DecodedJpeg out = decode_jpeg_for_check(dir.file("pic.j70"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.width, 24);
  EXPECT_EQ(out.height, 15);
}

// A crop larger than the picture cannot give what was asked: the picture is given
// up, said so, and the word fails.
TEST(OpsPipeline, CropLargerThanThePictureWritesNothing) {
  TempDir dir;
  write_test_jpeg(dir.file("pic.jpg"), 24, 32, 1, framed_blocks());
  const RunResult r = run_pelmora({"left", "20", "right", "5", "pic.jpg"}, dir.path().string());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.substr(0, r.out.find("\npelmora - ")),
            "search for pic.jpg\nreading image pic.jpg\ncropping image\n\n");
  EXPECT_EQ(r.err, "pelmora: pic.jpg: cropping failed (the crop of left 20, right 5, top 0 and"
                   " bottom 0 pixels is more than the picture's 24 x 32); nothing was written for it\n"
                   "pelmora: 1 of 1 picture words failed\n");
  EXPECT_FALSE(file_exists(dir.file("pic.j70")));
}

}  // namespace
