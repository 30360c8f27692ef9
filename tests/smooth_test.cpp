#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/messages.h"
#include "image/buffer.h"
#include "image/guards.h"
#include "image/smooth.h"
#include "tests/support/capture.h"
#include "tests/support/test_picture.h"

namespace {

using Picture = TestPicture;


// A 3 x 3 gray picture with the centre sample and its neighbours given.
std::vector<unsigned char> centre_of(unsigned char centre, unsigned char neighbour) {
  return {neighbour, neighbour, neighbour, neighbour, centre, neighbour, neighbour, neighbour, neighbour};
}

TEST(SmoothImage, WorkedExamples) {
  struct Case { std::vector<unsigned char> samples; int weight; int centre; };
  std::vector<unsigned char> one_bright(9, 0);
  one_bright[0] = 128;
  const std::vector<Case> cases = {
      {one_bright, 70, 4},            // (9 * 128 + 127) / 256: a half goes down, not up
      {centre_of(100, 200), 70, 128},  // 9 * 1600 + 184 * 100 = 32800
      {centre_of(0, 255), 1, 247},     // centre 8, side 31: (31 * 2040 + 127) / 256
      {centre_of(255, 0), 50, 127},    // (128 * 255 + 127) / 256 stays below 128
      {centre_of(200, 100), 45, 147},  // centre 120, side 17
  };
  for (const Case& c : cases) {
    Picture p{3, 3, 1, c.samples};
    ASSERT_EQ(smooth_image(&p.img, c.weight, 3), 0);
    EXPECT_EQ(p.at(1, 1), c.centre) << "weight " << c.weight;
  }
}

TEST(SmoothImage, UniformPictureIsUnchangedForEveryWeightAndBox) {
  for (int box = 1; box <= 10; ++box) {
    for (int weight : {1, 10, 45, 70, 97}) {
      Picture p{13, 11, 3};
      p.fill(173);
      const std::vector<unsigned char> before = p.samples();
      ASSERT_EQ(smooth_image(&p.img, weight, box), 0);
      EXPECT_EQ(p.samples(), before) << "box " << box << " weight " << weight;
    }
  }
}

TEST(SmoothImage, BordersAreCopiedAndColoursKeptApart) {
  std::vector<unsigned char> samples;
  for (int i = 0; i < 5 * 4 * 3; ++i) samples.push_back(static_cast<unsigned char>(i * 37 % 256));
  Picture p{5, 4, 3, samples};
  ASSERT_EQ(smooth_image(&p.img, 70, 3), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c) {
        const unsigned char old = samples[(y * 5 + x) * 3 + c];
        if (y == 0 || y == 3 || x == 0 || x == 4) {
          EXPECT_EQ(p.at(x, y, c), old);
          continue;
        }
        int s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (dy || dx) s += samples[((y + dy) * 5 + x + dx) * 3 + c];
        EXPECT_EQ(p.at(x, y, c), (9 * s + 184 * old + 127) / 256) << x << "," << y << "," << c;
      }
}

TEST(SmoothImage, ThinPicturesComeOutUnchanged) {
  for (auto [w, h] : {std::pair{1, 1}, {1, 7}, {2, 7}, {7, 1}, {7, 2}}) {
    std::vector<unsigned char> samples;
    for (int i = 0; i < w * h; ++i) samples.push_back(static_cast<unsigned char>(i * 91));
    Picture p{w, h, 1, samples};
    ASSERT_EQ(smooth_image(&p.img, 70, 3), 0);
    EXPECT_EQ(p.samples(), samples) << w << " x " << h;
  }
}

TEST(SmoothImage, WeightsWithNoShareForTheNeighboursLeaveThePicture) {
  for (int weight : {98, 99, 100}) {
    Picture p{3, 3, 1, centre_of(0, 255)};
    StreamCapture out{1};
    EXPECT_EQ(smooth_image(&p.img, weight, 3), 0);
    EXPECT_EQ(out.text(), "EXITING: box = 3, center = 256, side weight = 0\n");
    EXPECT_EQ(p.at(1, 1), 0);
  }
}

TEST(SmoothImage, DebugLinesShowTheWeights) {
  struct Case { int weight; const char* line; };
  for (const Case& c : {Case{70, "center = 184, side weight = 9\n"}, Case{45, "center = 120, side weight = 17\n"},
                        Case{10, "center = 32, side weight = 28\n"}, Case{96, "center = 248, side weight = 1\n"}}) {
    Picture p{4, 3, 3};
    p.fill(9);
    ScopedGlobal<int> level{debugging, 1};
    StreamCapture out{1};
    smooth_image(&p.img, c.weight, 3);
    EXPECT_EQ(out.text(), std::string("smoothing image\n") + c.line +
                              "making a buffer 4 * 3 * 3\r\nmake-buf setting \nabout to malloc 36\n"
                              "# comp 3, per_comp 3, per_row 12\n");
  }
}

TEST(SmoothImage, NullAndEmptyRecords) {
  EXPECT_EQ(smooth_image(nullptr, 70, 3), 1);
  image_strct empty{};
  empty.x_size = 0;
  empty.y_size = 5;
  empty.num_components = 3;
  EXPECT_EQ(smooth_image(&empty, 70, 3), 2);
  EXPECT_EQ(empty.data, nullptr);
}

// A record without a block goes through the same steps as any other until the
// block is needed: the weight lines and the buffer lines come first, and weights
// that leave the neighbours nothing decline it before any block is looked at.
TEST(SmoothImage, RecordWithoutABlockTakesTheSameSteps) {
  struct Case { int x_size, weight, debug, result; const char* printed; };
  for (const Case& c : {
           Case{0, 70, 1, 2,
                "smoothing image\ncenter = 184, side weight = 9\n"
                "making a buffer 0 * 5 * 3\r\nmake-buf setting \n"},
           Case{4, 70, 1, 2,
                "smoothing image\ncenter = 184, side weight = 9\n"
                "making a buffer 4 * 5 * 3\r\nmake-buf setting \nabout to malloc 60\n"
                "# comp 3, per_comp 3, per_row 12\n"},
           Case{4, 98, 0, 0, "EXITING: box = 3, center = 256, side weight = 0\n"},
       }) {
    image_strct bare{};
    bare.x_size = c.x_size;
    bare.y_size = 5;
    bare.num_components = 3;
    ScopedGlobal<int> level{debugging, c.debug};
    StreamCapture out{1};
    EXPECT_EQ(smooth_image(&bare, c.weight, 3), c.result) << c.x_size << " " << c.weight;
    EXPECT_EQ(out.text(), c.printed) << c.x_size << " " << c.weight;
    EXPECT_EQ(bare.data, nullptr);
  }
}

// Other boxes: the box runs from -(n-1)/2 to +n/2 around the sample, and the
// rows and columns within reach of an edge are copied.
TEST(SmoothImage, OtherBoxSizesWeighTheirWholeBox) {
  for (int box = 2; box <= 10; ++box) {
    const int w = 12, h = 12;
    std::vector<unsigned char> samples;
    for (int i = 0; i < w * h; ++i) samples.push_back(static_cast<unsigned char>((i * 53 + i / 7) % 256));
    Picture p{w, h, 1, samples};
    const int n = box * box - 1;
    const int side = (256 - (10 * 256 + 50) / 100) / n;
    const int center = 256 - side * n;
    ASSERT_EQ(smooth_image(&p.img, 10, box), 0);
    const int before = (box - 1) / 2, after = box / 2;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int old = samples[y * w + x];
        const bool inner = y >= before && y < h - after && x >= before && x < w - after;
        if (!inner || side == 0) {
          EXPECT_EQ(p.at(x, y), old) << "box " << box;
          continue;
        }
        int s = -old;
        for (int dy = -before; dy <= after; ++dy)
          for (int dx = -before; dx <= after; ++dx) s += samples[(y + dy) * w + x + dx];
        const int q = (side * s + center * old + 127) / 256;
        EXPECT_EQ(p.at(x, y), q > 255 ? 255 : q) << "box " << box << " at " << x << "," << y;
      }
  }
}

TEST(SmoothImage, BoxOfOneLeavesThePicture) {
  Picture p{3, 3, 1, centre_of(0, 255)};
  StreamCapture out{1};
  EXPECT_EQ(smooth_image(&p.img, 70, 1), 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(p.at(1, 1), 0);
}

}  // namespace
