#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/messages.h"
#include "base/buffer.h"
#include "base/guards.h"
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

// Worked by hand for the default weights (184, 9): the sample at (1, 1), red, is 154
// with neighbours 0, 111, 222, 43, 9, 86, 197, 52 (sum 720): 9 * 720 + 184 * 154 =
// 34816, and (34816 + 127) / 256 = 136. The edges are copied; colours stay apart.
TEST(SmoothImage, BordersAreCopiedAndColoursKeptApart) {
  std::vector<unsigned char> samples;
  for (int i = 0; i < 5 * 4 * 3; ++i) samples.push_back(static_cast<unsigned char>(i * 37 % 256));
  Picture p{5, 4, 3, samples};
  ASSERT_EQ(smooth_image(&p.img, 70, 3), 0);
  EXPECT_EQ(p.samples(), (std::vector<unsigned char>{
                             0, 37, 74, 111, 148, 185, 222, 3, 40, 77, 114, 151, 188, 225, 6,        //
                             43, 80, 117, 136, 164, 192, 45, 73, 101, 120, 139, 167, 231, 12, 49,   //
                             86, 123, 160, 170, 198, 51, 79, 107, 126, 145, 173, 201, 18, 55, 92,   //
                             129, 166, 203, 240, 21, 58, 95, 132, 169, 206, 243, 24, 61, 98, 135}));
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

// Other boxes, worked for weight 10 (C = 26) on a black 12 x 12 picture with one
// white sample at (6, 6): every inner sample whose box holds the white one becomes
// the neighbour weight (255 * w + 127) / 256 = w, the white one its centre weight.
// The box runs from -(n-1)/2 to +n/2, so the samples that see (6, 6) run from
// 6 - n/2 to 6 + (n-1)/2 in each direction, less the rows and columns within reach
// of an edge, which are copied.
TEST(SmoothImage, OtherBoxSizesWeighTheirWholeBox) {
  struct Case { int box, center, side, first, last; };
  for (const Case& c : {Case{2, 28, 76, 5, 6}, Case{3, 32, 28, 5, 7}, Case{4, 31, 15, 4, 7},
                        Case{5, 40, 9, 4, 8}, Case{6, 46, 6, 3, 8}, Case{7, 64, 4, 3, 8},
                        Case{8, 67, 3, 3, 7}, Case{9, 96, 2, 4, 7}, Case{10, 58, 2, 4, 6}}) {
    Picture p{12, 12, 1};
    p.fill(0);
    p.at(6, 6) = 255;
    ASSERT_EQ(smooth_image(&p.img, 10, c.box), 0);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool sees = y >= c.first && y <= c.last && x >= c.first && x <= c.last;
        const int expected = x == 6 && y == 6 ? c.center : sees ? c.side : 0;
        EXPECT_EQ(p.at(x, y), expected) << "box " << c.box << " at " << x << "," << y;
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

// The rule written out plainly: the box runs from -(n-1)/2 to +n/2 around a sample,
// rows and columns within reach of an edge are copied, and an inner sample p with
// box sum S (itself left out) becomes (side * S + center * p + 127) / 256 in 0..255.
std::vector<unsigned char> reference_smooth(const std::vector<unsigned char>& in, int w, int h,
                                            int comps, int center, int side, int box) {
  std::vector<unsigned char> out = in;
  const int before = (box - 1) / 2, after = box / 2;
  for (int y = before; y < h - after; ++y)
    for (int x = before; x < w - after; ++x)
      for (int c = 0; c < comps; ++c) {
        const int p = in[(y * w + x) * comps + c];
        int s = -p;
        for (int dy = -before; dy <= after; ++dy)
          for (int dx = -before; dx <= after; ++dx) s += in[((y + dy) * w + x + dx) * comps + c];
        const int q = (side * s + center * p + 127) / 256;
        out[(y * w + x) * comps + c] = static_cast<unsigned char>(std::clamp(q, 0, 255));
      }
  return out;
}

// The weights the code gives, pinned by the worked table of SmoothWeights below.
SmoothWeights weights_of(int center_weight, int box) { return smooth_weights(center_weight, box); }

// Noise with runs of 0 and 255, so that out-of-range weights reach both clamps.
std::vector<unsigned char> random_samples(std::mt19937& rng, std::size_t n) {
  std::vector<unsigned char> v(n);
  const int style = static_cast<int>(rng() % 3);
  for (auto& s : v) {
    const unsigned r = rng();
    s = static_cast<unsigned char>(style == 0 ? r : (r % 4 == 0 ? 0 : r % 4 == 1 ? 255 : r >> 8));
  }
  return v;
}

// In range, with a share for the neighbours of 0 for the bigger boxes, and outside
// 1..99 as only direct calls give them.
const std::vector<int> spread_of_weights = {1,  10,  25, 45,  50,  70,  90,
                                            97, 99, -50, 0, 150, 400, -1000};

struct SmoothCase {
  int w, h, comps, box, weight;
};

std::vector<SmoothCase> differential_cases() {
  std::vector<SmoothCase> cases;
  std::size_t next_weight = 0;
  for (int comps : {1, 3})
    for (int h = 1; h <= 12; ++h)
      for (int w = 1; w <= 12; ++w)
        for (int box = 1; box <= 10; ++box)
          cases.push_back(
              {w, h, comps, box, spread_of_weights[next_weight++ % spread_of_weights.size()]});
  // Rows longer than the widest vector, with odd and even row lengths.
  // Pictures tall enough for a 3 x 3 box's groups of rows, with rows left over.
  for (auto [w, h] : {std::pair{37, 11}, {70, 13}, {131, 4}, {200, 15}, {70, 41}})
    for (int comps : {1, 3})
      for (int box = 2; box <= 10; ++box)
        for (int weight : spread_of_weights) cases.push_back({w, h, comps, box, weight});
  // Two and four samples per pixel put every box column in the same half of the
  // even/odd split; boxes above 10 come only from direct calls.
  for (auto [w, h] : {std::pair{40, 17}, {77, 18}})
    for (int comps : {1, 2, 3, 4})
      for (int box : {2, 3, 4, 5, 9, 10, 11, 16})
        for (int weight : {0, 10, 45, -50, 150})
          if (comps == 2 || comps == 4 || box > 10) cases.push_back({w, h, comps, box, weight});
  return cases;
}

TEST(SmoothImage, MatchesThePlainRuleForEverySizeBoxAndWeight) {
  std::mt19937 rng{20240611};
  std::string expected_lines;
  StreamCapture out{1};
  for (const SmoothCase& c : differential_cases()) {
    const std::vector<unsigned char> samples =
        random_samples(rng, std::size_t(c.w) * c.h * c.comps);
    Picture p{c.w, c.h, c.comps, samples};
    ASSERT_EQ(smooth_image(&p.img, c.weight, c.box), 0);
    std::vector<unsigned char> expected = samples;
    if (c.box >= 2) {
      const SmoothWeights wt = weights_of(c.weight, c.box);
      if (wt.side == 0)
        expected_lines += "EXITING: box = " + std::to_string(c.box) + ", center = " +
                          std::to_string(wt.center) + ", side weight = 0\n";
      else
        expected = reference_smooth(samples, c.w, c.h, c.comps, wt.center, wt.side, c.box);
    }
    ASSERT_EQ(p.samples(), expected) << c.w << " x " << c.h << " x " << c.comps << " box "
                                     << c.box << " weight " << c.weight;
  }
  EXPECT_EQ(out.text(), expected_lines);
}

// Rows smoothed by a 3 x 3 box, given with the rows above and below, follow the plain
// rule for the inner rows of a picture, for rows of 3 pixels on and runs of rows that
// are and are not a multiple of the kernels' four, weights in 16 bits and out of them.
TEST(SmoothRows3x3, FollowThePlainRuleForTheRowsGiven) {
  std::mt19937 rng{20261231};
  for (const int comps : {1, 3})
    for (const int w : {3, 4, 17, 70, 131})
      for (const int h : {3, 4, 6, 7, 38})
        for (const int weight : {0, 45, 70, 99, -50, 400}) {
          const std::vector<unsigned char> samples = random_samples(rng, std::size_t(w) * h * comps);
          const SmoothWeights wt = weights_of(weight, 3);
          const std::vector<unsigned char> expected = reference_smooth(samples, w, h, comps, wt.center, wt.side, 3);
          const std::size_t row = std::size_t(w) * comps;
          std::vector<const unsigned char*> in;
          for (int y = 0; y < h; ++y) in.push_back(samples.data() + y * row);
          std::vector<unsigned char> got(std::size_t(h - 2) * row, 0);
          std::vector<unsigned char*> out;
          for (int y = 0; y < h - 2; ++y) out.push_back(got.data() + y * row);
          smooth_rows_3x3(out.data(), in.data(), h - 2, row, static_cast<std::size_t>(comps), wt);
          EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin() + static_cast<std::ptrdiff_t>(row)))
              << w << " x " << h << " x " << comps << " weight " << weight;
        }
}

TEST(SmoothImage, SmoothsInPlace) {
  Picture p{9, 7, 3, [](int x, int y, int c) { return x * 29 + y * 7 + c * 80; }};
  const unsigned char* block = p.img.data;
  const std::vector<unsigned char> before = p.samples();
  ASSERT_EQ(smooth_image(&p.img, 45, 4), 0);
  EXPECT_EQ(p.img.data, block);
  const SmoothWeights wt = weights_of(45, 4);
  EXPECT_EQ(p.samples(), reference_smooth(before, 9, 7, 3, wt.center, wt.side, 4));
  EXPECT_EQ(p.img.x_size, 9);
  EXPECT_EQ(p.img.y_size, 7);
  EXPECT_EQ(p.img.num_components, 3);
}

TEST(SmoothImage, SizesCreateBufferRefusesAreRefusedWithItsLines) {
  struct Case { int w, h; const char* buffer_lines; };
  for (const Case& c :
       {Case{65536, 65536, "making a buffer 65536 * 65536 * 1\r\nmake-buf setting \n"},
        Case{5, -1, "making a buffer 5 * -1 * 1\r\nmake-buf setting \n"}}) {
    image_strct bare{};
    bare.x_size = c.w;
    bare.y_size = c.h;
    bare.num_components = 1;
    ScopedGlobal<int> level{debugging, 1};
    StreamCapture out{1};
    EXPECT_EQ(smooth_image(&bare, 70, 3), 2);
    EXPECT_EQ(out.text(), std::string("smoothing image\ncenter = 184, side weight = 9\n") +
                              c.buffer_lines);
    EXPECT_EQ(bare.data, nullptr);
  }
}

TEST(SmoothWeightsTest, AsSmoothImageComputesThem) {
  struct Case { int weight, box, center, side; };
  for (const Case& c : {Case{1, 3, 8, 31}, Case{10, 3, 32, 28}, Case{45, 3, 120, 17},
                        Case{70, 3, 184, 9}, Case{96, 3, 248, 1}, Case{98, 3, 256, 0},
                        Case{10, 10, 58, 2}, Case{70, 10, 256, 0}, Case{45, 2, 115, 47},
                        Case{150, 3, 384, -16}, Case{70, 1, 256, 0}, Case{70, -4, 256, 0}}) {
    const SmoothWeights w = smooth_weights(c.weight, c.box);
    EXPECT_EQ(w.center, c.center) << c.weight << " " << c.box;
    EXPECT_EQ(w.side, c.side) << c.weight << " " << c.box;
  }
}

// announce_buffer and create_buffer share their steps; a fresh record shows both.
TEST(AnnounceBuffer, PrintsAndReturnsWhatCreateBufferDoesForAFreshRecord) {
  struct Case { int w, h, c; };
  for (int level : {0, 1})
    for (const Case& c : {Case{3, 2, 1}, Case{0, 5, 3}, Case{4, 4, -1}, Case{65536, 65536, 1},
                          Case{INT_MAX, INT_MAX, 3}}) {
      ScopedGlobal<int> debug{debugging, level};
      StreamCapture announced{1};
      const int announce_status = announce_buffer(c.w, c.h, c.c);
      const std::string announce_text = announced.text();
      image_strct img{};
      BufferGuard guard{img};
      StreamCapture created{1};
      const int create_status = create_buffer(&img, c.w, c.h, c.c);
      EXPECT_EQ(announce_status, create_status) << c.w << " " << c.h << " " << c.c;
      EXPECT_EQ(announce_text, created.text()) << c.w << " " << c.h << " " << c.c;
    }
  ScopedGlobal<int> debug{debugging, 1};
  StreamCapture out{1};
  EXPECT_EQ(announce_buffer(3, 2, 1), 0);
  EXPECT_EQ(out.text(), "making a buffer 3 * 2 * 1\r\nmake-buf setting \nabout to malloc 6\n");
}

// Feeds a smoother the rows of a picture and checks every row against the rule,
// and how far it had read when the row came out.
void check_row_smoother(const SmoothCase& c, SmoothKernel kernel, std::mt19937& rng) {
  const std::size_t per_row = std::size_t(c.w) * c.comps;
  const std::vector<unsigned char> samples = random_samples(rng, per_row * c.h);
  const SmoothWeights wt = c.box >= 2 ? weights_of(c.weight, c.box) : SmoothWeights{256, 0};
  const std::vector<unsigned char> expected =
      c.box >= 2 ? reference_smooth(samples, c.w, c.h, c.comps, wt.center, wt.side, c.box)
                 : samples;
  BoxSmoother smoother{c.w, c.h, c.comps, wt.center, wt.side, c.box, kernel};
  ASSERT_TRUE(smoother.ok());
  int pulled = 0;
  const auto fetch = [&](unsigned char* dst) {
    ASSERT_LT(pulled, c.h);
    std::memcpy(dst, samples.data() + pulled * per_row, per_row);
    ++pulled;
  };
  for (int r = 0; r < c.h; ++r) {
    const unsigned char* row = smoother.next_row(fetch);
    ASSERT_NE(row, nullptr);
    ASSERT_LE(pulled, std::min(r + smoother.rows_ahead(), c.h - 1) + 1) << "row " << r;
    ASSERT_TRUE(std::equal(row, row + per_row, expected.begin() + r * per_row))
        << c.w << " x " << c.h << " x " << c.comps << " box " << c.box << " weight "
        << c.weight << " row " << r;
  }
  EXPECT_EQ(pulled, c.h);
  EXPECT_EQ(smoother.next_row(fetch), nullptr);

  // The same rows from a picture that is whole in hand, read in place and left as it is.
  BoxSmoother in_block{c.w, c.h, c.comps, wt.center, wt.side, c.box, kernel};
  ASSERT_TRUE(in_block.ok());
  for (int r = 0; r < c.h; ++r) {
    const unsigned char* row = in_block.next_row_in_block(samples.data());
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(std::equal(row, row + per_row, expected.begin() + r * per_row))
        << "in place: " << c.w << " x " << c.h << " x " << c.comps << " box " << c.box << " row " << r;
  }
  EXPECT_EQ(in_block.next_row_in_block(samples.data()), nullptr);
}

class RowSmoother : public testing::TestWithParam<SmoothKernel> {};

TEST_P(RowSmoother, GivesTheRuleRowByRowReadingNoFurtherThanNeeded) {
  if ((GetParam() == SmoothKernel::avx2 && !avx2_kernels_available()) ||
      (GetParam() == SmoothKernel::avx512 && !avx512_kernels_available()))
    GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng{77};
  for (const SmoothCase& c : differential_cases()) {
    check_row_smoother(c, GetParam(), rng);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST_P(RowSmoother, GivesSmoothImageBytesOnAWidePicture) {
  if ((GetParam() == SmoothKernel::avx2 && !avx2_kernels_available()) ||
      (GetParam() == SmoothKernel::avx512 && !avx512_kernels_available()))
    GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937 rng{5};
  for (int comps : {1, 3})
    for (int box = 2; box <= 10; ++box) {
      const int w = 1000 + box, h = 40;  // tall enough for a group of 3 x 3 rows
      const std::size_t per_row = std::size_t(w) * comps;
      Picture p{w, h, comps, random_samples(rng, per_row * h)};
      const std::vector<unsigned char> samples = p.samples();
      const SmoothWeights wt = smooth_weights(10, box);
      BoxSmoother smoother{w, h, comps, wt.center, wt.side, box, GetParam()};
      ASSERT_TRUE(smoother.ok());
      ASSERT_EQ(smooth_image(&p.img, 10, box), 0);
      int pulled = 0;
      for (int r = 0; r < h; ++r) {
        const unsigned char* row = smoother.next_row([&](unsigned char* dst) {
          std::memcpy(dst, samples.data() + pulled++ * per_row, per_row);
        });
        ASSERT_TRUE(std::equal(row, row + per_row, p.img.data + r * per_row)) << "box " << box;
      }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RowSmoother,
                         testing::Values(SmoothKernel::fastest, SmoothKernel::portable,
                                         SmoothKernel::avx2, SmoothKernel::avx512),
                         [](const testing::TestParamInfo<SmoothKernel>& p) {
                           return std::string{p.param == SmoothKernel::fastest    ? "fastest"
                                              : p.param == SmoothKernel::portable ? "portable"
                                              : p.param == SmoothKernel::avx2     ? "avx2"
                                                                                  : "avx512"};
                         });

TEST(RowSmootherLimits, RefusesWhatItCannotHold) {
  struct Case { int w, h, comps, box; };
  for (const Case& c : {Case{0, 4, 3, 3}, Case{4, 0, 3, 3}, Case{4, 4, 0, 3}, Case{-1, 4, 1, 3},
                        Case{300, 300, 1, 258}}) {
    BoxSmoother smoother{c.w, c.h, c.comps, 256, 0, c.box};
    EXPECT_FALSE(smoother.ok()) << c.w << " " << c.h << " " << c.comps << " " << c.box;
    EXPECT_EQ(smoother.next_row([](unsigned char*) { FAIL() << "pulled a row"; }), nullptr);
  }
}

// Each smoother keeps its own state: two on two threads give what one gives alone.
TEST(RowSmootherLimits, TwoSmoothersOnTwoThreads) {
  std::mt19937 rng{9};
  const int w = 517, h = 40;
  const std::vector<unsigned char> gray = random_samples(rng, std::size_t(w) * h);
  const std::vector<unsigned char> colour = random_samples(rng, std::size_t(w) * h * 3);
  const auto smooth_all = [&](const std::vector<unsigned char>& in, int comps, int box,
                              std::vector<unsigned char>& out) {
    const SmoothWeights wt = smooth_weights(20, box);
    BoxSmoother smoother{w, h, comps, wt.center, wt.side, box};
    const std::size_t per_row = std::size_t(w) * comps;
    const unsigned char* next = in.data();
    for (int r = 0; r < h; ++r) {
      const unsigned char* row = smoother.next_row([&](unsigned char* dst) {
        std::memcpy(dst, next, per_row);
        next += per_row;
      });
      out.insert(out.end(), row, row + per_row);
    }
  };
  std::vector<unsigned char> gray_out, colour_out;
  std::thread a{[&] { smooth_all(gray, 1, 5, gray_out); }};
  std::thread b{[&] { smooth_all(colour, 3, 3, colour_out); }};
  a.join();
  b.join();
  const SmoothWeights w5 = smooth_weights(20, 5), w3 = smooth_weights(20, 3);
  EXPECT_EQ(gray_out, reference_smooth(gray, w, h, 1, w5.center, w5.side, 5));
  EXPECT_EQ(colour_out, reference_smooth(colour, w, h, 3, w3.center, w3.side, 3));
}

}  // namespace
