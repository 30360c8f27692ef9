#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/buffer.h"
#include "image/contrast.h"
#include "base/guards.h"
#include "tests/support/capture.h"
#include "tests/support/test_picture.h"

namespace {

using Samples = TestPicture;


// `count` copies of each (value, count) pair, in order.
std::vector<unsigned char> runs(const std::vector<std::pair<int, int>>& value_counts) {
  std::vector<unsigned char> out;
  for (const auto& [value, count] : value_counts)
    out.insert(out.end(), static_cast<std::size_t>(count), static_cast<unsigned char>(value));
  return out;
}

std::vector<unsigned char> ten_to_209() {
  std::vector<unsigned char> out;
  for (int v = 10; v <= 209; ++v) out.push_back(static_cast<unsigned char>(v));
  return out;
}

struct ContrastCase {
  const char* name;
  std::vector<unsigned char> samples;
  int comps;
  float low, high;
  const char* line;  // the points as the search left them
  std::vector<std::pair<int, int>> worked;  // sample values and what each becomes
};
void PrintTo(const ContrastCase& c, std::ostream* os) { *os << c.name; }

class ContrastCorrect : public testing::TestWithParam<ContrastCase> {};

TEST_P(ContrastCorrect, PrintsPointsAndStretchesEverySample) {
  const ContrastCase& c = GetParam();
  const int pixels = static_cast<int>(c.samples.size()) / c.comps;
  Samples pic{pixels, 1, c.comps, c.samples};
  StreamCapture cap{1};
  ASSERT_EQ(contrast_correct(&pic.img, c.low, c.high), 0);
  EXPECT_EQ(cap.text(), c.line);
  for (std::size_t i = 0; i < c.samples.size(); ++i) {
    for (const auto& [value, becomes] : c.worked) {
      if (c.samples[i] == value) {
        EXPECT_EQ(pic.img.data[i], becomes) << "value " << value;
      }
    }
  }
  EXPECT_EQ(pic.img.x_size, pixels);
  EXPECT_EQ(pic.img.y_size, 1);
  EXPECT_EQ(pic.img.num_components, c.comps);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContrastCorrect,
    testing::Values(
        // P at value v is (v - 9) / 2.
        ContrastCase{"ramp_10_to_209", ten_to_209(), 1, 3.0f, 99.0f,
                     "# comps 1, min 16, max 208\n",
                     {{10, 0}, {16, 0}, {17, 1}, {100, 112}, {207, 254}, {208, 255}, {209, 255}}},
        // Value-0 samples enter the running count only: P is 25 at value 0, 125 at 200.
        ContrastCase{"black_and_white_outside_the_base", runs({{0, 50}, {50, 100}, {200, 100}, {255, 50}}),
                     1, 3.0f, 99.0f, "# comps 1, min 1, max 200\n",
                     {{0, 0}, {50, 63}, {200, 255}, {255, 255}}},
        ContrastCase{"uniform_turns_black", runs({{77, 30}}), 1, 3.0f, 99.0f,
                     "# comps 1, min 77, max 77\n",
                     {{77, 0}}},
        ContrastCase{"two_values_become_black_and_white", runs({{100, 8}, {150, 8}}), 1, 3.0f,
                     99.0f, "# comps 1, min 100, max 150\n",
                     {{100, 0}, {150, 255}}},
        ContrastCase{"all_white_is_unchanged", runs({{255, 12}}), 3, 3.0f, 99.0f,
                     "# comps 3, min -1, max -1\n",
                     {{255, 255}}},
        // P reaches exactly 100 and never passes it.
        ContrastCase{"upper_break_100_never_passed", runs({{10, 5}, {20, 5}}), 1, 3.0f, 100.0f,
                     "# comps 1, min 10, max -1\n",
                     {{10, 0}, {20, 10}}},
        // (v - 9) / 2 passes 60.25 at 130 and 40.25 at 90: a two-level picture.
        ContrastCase{"low_break_above_high_break", ten_to_209(), 1, 60.25f, 40.25f,
                     "# comps 1, min 130, max 90\n",
                     {{10, 0}, {130, 0}, {131, 255}, {209, 255}}},
        // Below 0 the lower break becomes 3; above 100 the upper one becomes 98 (P 98.5 at 206).
        ContrastCase{"negative_low_becomes_3", ten_to_209(), 1, -0.5f, 99.0f,
                     "# comps 1, min 16, max 208\n",
                     {{16, 0}, {17, 1}, {100, 112}, {208, 255}}},
        ContrastCase{"high_above_100_becomes_98", ten_to_209(), 1, 3.0f, 100.5f,
                     "# comps 1, min 16, max 206\n",
                     {{16, 0}, {17, 1}, {100, 113}, {205, 254}, {206, 255}}},
        // 3 / 10 * 100 in extended precision lies a hair above 30.
        ContrastCase{"break_30_passed_at_3_of_10", runs({{5, 3}, {9, 7}}), 1, 30.0f, 99.0f,
                     "# comps 1, min 5, max 9\n",
                     {{5, 0}, {9, 255}}},
        // ... and 11 / 20 * 100 a hair below 55.
        ContrastCase{"break_55_not_passed_at_11_of_20", runs({{5, 11}, {9, 9}}), 1, 55.0f, 99.0f,
                     "# comps 1, min 9, max 9\n",
                     {{5, 0}, {9, 0}}},
        // One histogram over red, green and blue together: red holds a third of the samples.
        ContrastCase{"colour_components_share_one_histogram",
                     {100, 150, 150, 100, 150, 150, 100, 150, 150}, 3, 3.0f, 99.0f,
                     "# comps 3, min 100, max 150\n",
                     {{100, 0}, {150, 255}}}),
    [](const testing::TestParamInfo<ContrastCase>& p) { return std::string{p.param.name}; });

TEST(ContrastCorrectRamp, MapsTheWorkedValues) {
  Samples pic{200, 1, 1, ten_to_209()};
  StreamCapture cap{1};
  ASSERT_EQ(contrast_correct(&pic.img, 3.0f, 99.0f), 0);
  cap.text();
  const auto at = [&](int v) { return pic.img.data[v - 10]; };
  EXPECT_EQ(at(16), 0);
  EXPECT_EQ(at(17), 1);  // (255 + 96) / 192
  EXPECT_EQ(at(100), 112);
  EXPECT_EQ(at(207), 254);
  EXPECT_EQ(at(208), 255);
}

TEST(ContrastCorrectMix, MapsTheWorkedValues) {
  Samples pic{300, 1, 1, runs({{0, 50}, {50, 100}, {200, 100}, {255, 50}})};
  StreamCapture cap{1};
  ASSERT_EQ(contrast_correct(&pic.img, 3.0f, 99.0f), 0);
  cap.text();
  EXPECT_EQ(pic.img.data[0], 0);
  EXPECT_EQ(pic.img.data[50], 63);
  EXPECT_EQ(pic.img.data[150], 255);
  EXPECT_EQ(pic.img.data[299], 255);
}

TEST(ContrastCorrectRecord, NullRecordIsRefusedSilently) {
  StreamCapture cap{1};
  EXPECT_EQ(contrast_correct(nullptr, 3.0f, 99.0f), 1);
  EXPECT_EQ(cap.text(), "");
}

TEST(ContrastCorrectRecord, RecordWithoutSamplesPrintsUnfoundPoints) {
  image_strct img{};
  BufferGuard guard{img};
  EXPECT_EQ(create_buffer(&img, 0, 4, 3), 2);
  StreamCapture cap{1};
  EXPECT_EQ(contrast_correct(&img, 3.0f, 99.0f), 0);
  EXPECT_EQ(cap.text(), "# comps 3, min -1, max -1\n");
  EXPECT_EQ(img.data, nullptr);
  EXPECT_EQ(img.y_size, 4);
}

TEST(ContrastCorrectRecord, LineIsPrintedAtEveryDebugLevel) {
  for (int level : {0, 1, 2}) {
    ScopedGlobal<int> debug{debugging, level};
    Samples pic{3, 1, 1, {100, 150, 200}};
    StreamCapture cap{1};
    contrast_correct(&pic.img, 3.0f, 99.0f);
    EXPECT_EQ(cap.text(), "# comps 1, min 100, max 200\n") << "debug level " << level;
  }
}

// Samples counted in pieces of any length, the odd ends included, count as one pass.
TEST(SampleHistogram, PiecesOfAnyLengthCountLikeOnePass) {
  std::uint32_t seed = 31;
  std::vector<unsigned char> samples(40000);
  for (unsigned char& v : samples) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<unsigned char>((seed >> 24) % 7 == 0 ? 0 : seed >> 24);  // runs of 0 too
  }
  std::array<std::uint64_t, 256> expected{};
  for (const unsigned char v : samples) ++expected[v];
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9},
                                  std::size_t{15003}, samples.size()}) {
    SampleHistogram histogram;
    for (std::size_t at = 0; at < samples.size(); at += piece)
      histogram.add(samples.data() + at, std::min(piece, samples.size() - at));
    for (int v = 0; v < 256; ++v)
      ASSERT_EQ(histogram.count_of(v), expected[static_cast<std::size_t>(v)]) << "pieces of " << piece << ", value " << v;
    // Released before it was ever asked, it still answers.
    SampleHistogram released;
    released.add(samples.data(), samples.size());
    released.release();
    for (int v = 0; v < 256; ++v)
      ASSERT_EQ(released.count_of(v), expected[static_cast<std::size_t>(v)]) << "released, value " << v;
  }
  EXPECT_EQ(SampleHistogram{}.count_of(0), 0u);
}

// For every range between the two points (and both points anywhere), the stretch
// gives every value what its table says, in long runs and in short ends alike.
TEST(ContrastStretch, GivesEveryValueItsTableEntryForEveryRange) {
  std::vector<unsigned char> every(256 * 3 + 13);
  for (std::size_t i = 0; i < every.size(); ++i) every[i] = static_cast<unsigned char>(i * 7 % 256);
  for (const int low : {1, 10, 100, 200}) {
    for (int range = 1; low + range <= 254; ++range) {
      // Half the samples at low, half at low + range: the points land on both.
      std::vector<unsigned char> two_values(100, static_cast<unsigned char>(low));
      two_values.resize(200, static_cast<unsigned char>(low + range));
      SampleHistogram histogram;
      histogram.add(two_values.data(), two_values.size());
      StreamCapture cap{1};
      const ContrastStretch stretch{histogram, 1, 3.0f, 99.0f};
      ASSERT_EQ(cap.text(), "# comps 1, min " + std::to_string(low) + ", max " +
                                std::to_string(low + range) + "\n");
      ASSERT_EQ(stretch[low], 0);
      ASSERT_EQ(stretch[low + range], 255);
      for (const std::size_t length : {every.size(), std::size_t{31}, std::size_t{5}}) {
        std::vector<unsigned char> samples(every.begin(), every.begin() + static_cast<std::ptrdiff_t>(length));
        stretch.apply(samples.data(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i)
          ASSERT_EQ(samples[i], stretch[every[i]]) << "low " << low << ", range " << range << ", value " << int{every[i]};
      }
    }
  }
}

// Where the lower point lies above the upper one, the stretch is a step at the lower.
TEST(ContrastStretch, PointsInTheWrongOrderMakeAStep) {
  const std::vector<unsigned char> ramp = ten_to_209();
  SampleHistogram histogram;
  histogram.add(ramp.data(), ramp.size());
  StreamCapture cap{1};
  const ContrastStretch stretch{histogram, 1, 60.25f, 40.25f};
  EXPECT_EQ(cap.text(), "# comps 1, min 130, max 90\n");
  std::vector<unsigned char> every(256);
  for (int v = 0; v < 256; ++v) every[static_cast<std::size_t>(v)] = static_cast<unsigned char>(v);
  stretch.apply(every.data(), every.size());
  for (int v = 0; v < 256; ++v) EXPECT_EQ(every[static_cast<std::size_t>(v)], v <= 130 ? 0 : 255) << v;
}

}  // namespace

namespace {

// Pictures of many kinds as plain samples: smooth gradients, two-level pictures, mostly
// black or white, narrow bands, noise; `rows` rows of `row` samples.
std::vector<unsigned char> kind_of_picture(int kind, int rows, int row, std::uint32_t seed) {
  std::vector<unsigned char> p(static_cast<std::size_t>(rows) * row);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < row; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      int v = 0;
      switch (kind) {
        case 0: v = (x * 255) / row + noise; break;                          // a gradient
        case 1: v = ((x / 7 + y / 5) % 2 != 0 ? 200 : 30) + noise / 4; break;  // two levels
        case 2: v = seed % 100 < 97 ? 0 : static_cast<int>(seed >> 24); break;  // mostly black
        case 3: v = seed % 100 < 90 ? 255 : static_cast<int>(seed >> 24); break;  // mostly white
        case 4: v = 120 + noise / 3; break;                                   // a narrow band
        case 5: v = static_cast<int>(seed >> 24); break;                      // noise
        case 6: v = y < rows / 2 ? 20 + noise : 230 + noise; break;           // dark top, bright bottom
        default: v = (y * 255) / rows; break;                                 // a vertical ramp
      }
      p[static_cast<std::size_t>(y) * row + x] = static_cast<unsigned char>(std::clamp(v, 0, 255));
    }
  return p;
}

}  // namespace

// The points from a sample and one exact pass near them are those of the whole
// histogram, or none: for samples of every 8th row, every 3rd, a single row, and a
// sample of another picture altogether, under several pairs of breaks.
TEST(StretchPointsFromSample, AreTheWholeHistogramsPointsOrNone) {
  const int rows = 97, row = 301;  // a 32-byte step and a byte-counter flush end part way
  const struct {
    float low, high;
  } breaks[] = {{3.0f, 99.0f}, {0.5f, 50.0f}, {30.0f, 30.0f}, {-1.0f, 101.0f}, {99.0f, 3.0f}, {0.0f, 100.0f}};
  int answered = 0, cases = 0;
  for (int kind = 0; kind < 8; ++kind) {
    const std::vector<unsigned char> picture = kind_of_picture(kind, rows, row, 7u + kind);
    const std::vector<unsigned char> other = kind_of_picture((kind + 3) % 8, rows, row, 99u + kind);
    SampleHistogram whole;
    whole.add(picture.data(), picture.size());
    for (const auto& b : breaks) {
      const StretchPoints exact = find_stretch_points(whole, b.low, b.high);
      for (int every : {8, 3, 1000, 0}) {
        SampleHistogram sample;
        const std::vector<unsigned char>& from = every == 0 ? other : picture;
        for (int y = 0; y < rows; y += every == 0 ? 1 : every)
          sample.add(from.data() + static_cast<std::size_t>(y) * row, row);
        const std::optional<StretchPoints> found =
            stretch_points_from_sample(sample, picture.data(), picture.size(), b.low, b.high);
        const bool representative = every == 8 || every == 3;
        if (representative) ++cases;
        if (!found) continue;
        if (representative) ++answered;
        EXPECT_EQ(found->min_point, exact.min_point) << "kind " << kind << ", every " << every << ", breaks " << b.low << "/" << b.high;
        EXPECT_EQ(found->max_point, exact.max_point) << "kind " << kind << ", every " << every << ", breaks " << b.low << "/" << b.high;
      }
    }
  }
  // Most samples of every 8th or 3rd row find the points.
  EXPECT_GT(answered, cases / 2) << answered << " of " << cases;
}

// A stretch made from the points prints and maps as the one made from the histogram.
TEST(StretchPointsFromSample, GiveTheSameStretch) {
  const std::vector<unsigned char> picture = kind_of_picture(0, 64, 200, 5);
  SampleHistogram whole;
  whole.add(picture.data(), picture.size());
  std::string from_histogram, from_points;
  std::array<unsigned char, 256> a{}, b{};
  {
    StreamCapture out{1};
    const ContrastStretch s{whole, 3, 3.0f, 99.0f};
    for (int v = 0; v < 256; ++v) a[static_cast<std::size_t>(v)] = s[v];
    from_histogram = out.text();
  }
  {
    StreamCapture out{1};
    const ContrastStretch s{find_stretch_points(whole, 3.0f, 99.0f), 3};
    for (int v = 0; v < 256; ++v) b[static_cast<std::size_t>(v)] = s[v];
    from_points = out.text();
  }
  EXPECT_EQ(from_points, from_histogram);
  EXPECT_EQ(a, b);
}
