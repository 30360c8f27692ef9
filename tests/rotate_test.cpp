/*
 * Checks picture turns at two levels: rotate_image on a whole picture record, then RowTurner,
 * which is fed the same picture row by row or band by band. rotate_image is held to hand-written
 * results and to a formula for each pixel's new place. It then serves as the reference for
 * RowTurner, so when both groups fail, start with rotate_image. It changes the record it is given,
 * so the tests keep a copy of the unturned samples. Larger pictures are filled from fixed seeds,
 * which makes a failure repeat on the next run.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <ostream>

#include <random>
#include <string>
#include <vector>

#include "base/messages.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "image/rotate.h"
#include "tests/support/capture.h"
#include "tests/support/test_picture.h"

namespace {

using Block = TestPicture;


// The same n and seed give the same samples on each run. The cast keeps the low 8 bits of each
// number drawn, so the full range 0 to 255 occurs.
std::vector<unsigned char> random_samples(std::size_t n, unsigned seed) {
  std::mt19937 rng{seed};
  std::vector<unsigned char> out(n);
  for (unsigned char& s : out) s = static_cast<unsigned char>(rng());
  return out;
}

// One turn with its expected result. Both sample lists run row by row from the top, with the comps
// samples of a pixel side by side, so each must hold width * height * comps values.
struct TurnCase {
  const char* name;
  int width, height, comps;
  std::vector<unsigned char> before;
  int angle;
  int new_width, new_height;
  std::vector<unsigned char> after;
};
// GoogleTest finds this by argument lookup and prints the name for a failed case instead of a dump
// of the struct's bytes.
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class RotateImage : public testing::TestWithParam<TurnCase> {};

TEST_P(RotateImage, MovesWholePixels) {
  const TurnCase& c = GetParam();
  Block pic{c.width, c.height, c.comps, c.before};
  ASSERT_EQ(rotate_image(&pic.img, c.angle), 0);
  EXPECT_EQ(pic.img.x_size, c.new_width);
  EXPECT_EQ(pic.img.y_size, c.new_height);
  EXPECT_EQ(pic.img.num_components, c.comps);
  EXPECT_EQ(pic.img.max_val, 256);
  EXPECT_EQ(pic.samples(), c.after);
}

// a b c / d e f as the letters' codes.
const std::vector<unsigned char> abc_def = {'a', 'b', 'c', 'd', 'e', 'f'};

// The last argument makes each case's name part of the test's name, so names must be unique and
// hold only letters, digits and underscores. To add a clockwise case, read the old columns from
// bottom to top: abc over def gives the rows da, eb, fc.
INSTANTIATE_TEST_SUITE_P(
    Cases, RotateImage,
    testing::Values(
        TurnCase{"quarter_clockwise", 3, 2, 1, abc_def, rotate_90, 2, 3,
                 {'d', 'a', 'e', 'b', 'f', 'c'}},
        TurnCase{"half", 3, 2, 1, abc_def, rotate_180, 3, 2, {'f', 'e', 'd', 'c', 'b', 'a'}},
        TurnCase{"quarter_counter_clockwise", 3, 2, 1, abc_def, rotate_270, 2, 3,
                 {'c', 'f', 'b', 'e', 'a', 'd'}},
        // Colour: pixels (1,2,3) (4,5,6) / (7,8,9) (10,11,12) keep their sample order.
        TurnCase{"colour_quarter_clockwise", 2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                 rotate_90, 2, 2, {7, 8, 9, 1, 2, 3, 10, 11, 12, 4, 5, 6}},
        TurnCase{"colour_half", 2, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, rotate_180, 2,
                 2, {10, 11, 12, 7, 8, 9, 4, 5, 6, 1, 2, 3}},
        TurnCase{"colour_quarter_counter_clockwise", 2, 2, 3,
                 {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, rotate_270, 2, 2,
                 {4, 5, 6, 10, 11, 12, 1, 2, 3, 7, 8, 9}},
        // One row becomes one column, read top to bottom in the old order or reversed.
        TurnCase{"one_row_clockwise", 4, 1, 1, {1, 2, 3, 4}, rotate_90, 1, 4, {1, 2, 3, 4}},
        TurnCase{"one_row_counter_clockwise", 4, 1, 1, {1, 2, 3, 4}, rotate_270, 1, 4,
                 {4, 3, 2, 1}},
        TurnCase{"one_column_clockwise", 1, 3, 1, {1, 2, 3}, rotate_90, 3, 1, {3, 2, 1}},
        TurnCase{"one_pixel", 1, 1, 3, {7, 8, 9}, rotate_270, 1, 1, {7, 8, 9}}),
    [](const testing::TestParamInfo<TurnCase>& p) { return std::string{p.param.name}; });

// Every turn against the per-pixel rule, on pictures larger than the copy tiles.
TEST(RotateImageMaths, EachTurnPlacesEveryPixel) {
  for (int comps : {1, 2, 3, 4}) {
    for (const auto& [w, h] : {std::pair{131, 70}, std::pair{64, 129}, std::pair{200, 1}}) {
      // The seed depends on width and channel count, so pictures differ between cases: 131 wide
      // with 1 channel uses 918, with 2 channels 919.
      const std::vector<unsigned char> before =
          random_samples(std::size_t(w) * h * comps, static_cast<unsigned>(w * 7 + comps));
      for (int angle : {rotate_90, rotate_180, rotate_270}) {
        Block pic{w, h, comps, before};
        ASSERT_EQ(rotate_image(&pic.img, angle), 0);
        // A quarter turn swaps the sides, so the turned picture's rows are h pixels long. nw is
        // also the row length used to index the turned samples below.
        const int nw = angle == rotate_180 ? w : h;
        ASSERT_EQ(pic.img.x_size, nw);
        ASSERT_EQ(pic.img.y_size, angle == rotate_180 ? h : w);
        // One flag for the whole picture ends the loops at the first wrong pixel and gives one
        // message per turn rather than one per sample.
        bool same = true;
        for (int r = 0; r < h && same; ++r)
          for (int c = 0; c < w && same; ++c) {
            int nr = 0, nc = 0;
            // Clockwise, the top row becomes the rightmost column. In the 131 x 70 picture the
            // pixel at row 0, column 5 goes to row 5, column 69; counter-clockwise it goes to row
            // 125, column 0.
            if (angle == rotate_90) { nr = c; nc = h - 1 - r; }
            if (angle == rotate_180) { nr = h - 1 - r; nc = w - 1 - c; }
            if (angle == rotate_270) { nr = w - 1 - c; nc = r; }
            for (int k = 0; k < comps; ++k)
              same = same && pic.img.data[(std::size_t(nr) * nw + nc) * comps + k] ==
                                 before[(std::size_t(r) * w + c) * comps + k];
          }
        EXPECT_TRUE(same) << w << " x " << h << " x " << comps << ", angle " << angle;
      }
    }
  }
}

TEST(RotateImageMaths, TurnsThatAddUpToWholeTurnsGiveTheStartBack) {
  // Each list adds up to a multiple of 360 degrees; the last makes 270 + 270 + 180 = 720.
  const std::vector<std::vector<int>> sequences = {
      {rotate_90, rotate_90, rotate_90, rotate_90},
      {rotate_180, rotate_180},
      {rotate_90, rotate_270},
      {rotate_270, rotate_90},
      {rotate_270, rotate_270, rotate_180},
  };
  for (int comps : {1, 3}) {
    // The sides differ, so a quarter turn that failed to swap them would show: 97 x 65 must pass
    // through 65 x 97 on its way back.
    const std::vector<unsigned char> before = random_samples(std::size_t(97) * 65 * comps, 5);
    for (const std::vector<int>& turns : sequences) {
      Block pic{97, 65, comps, before};
      for (int angle : turns) ASSERT_EQ(rotate_image(&pic.img, angle), 0);
      EXPECT_EQ(pic.img.x_size, 97);
      EXPECT_EQ(pic.img.y_size, 65);
      EXPECT_EQ(pic.samples(), before) << turns.size() << " turns, " << comps << " comps";
    }
  }
}

TEST(RotateImageResults, OtherAnglesChangeNothing) {
  // The angle is a code, not a number of degrees: plain 90 and 270 are unknown values here, and an
  // unknown value counts as success with nothing done.
  for (int angle : {int{rotate_0}, 4, -1, 90, 270}) {
    Block pic{3, 2, 1, abc_def};
    const unsigned char* old_block = pic.img.data;
    EXPECT_EQ(rotate_image(&pic.img, angle), 0) << angle;
    // Comparing addresses shows that the block itself was kept, not replaced by an equal copy.
    EXPECT_EQ(pic.img.data, old_block);
    EXPECT_EQ(pic.img.x_size, 3);
    EXPECT_EQ(pic.img.y_size, 2);
    EXPECT_EQ(pic.samples(), abc_def);
  }
}

TEST(RotateImageResults, NullRecordThenEmptyPictureAreRefused) {
  // A null record gives 1 even for rotate_0, so the null test also comes before the angle is
  // looked at.
  EXPECT_EQ(rotate_image(nullptr, rotate_90), 1);
  EXPECT_EQ(rotate_image(nullptr, rotate_0), 1);
  for (const auto& [w, h] : {std::pair{0, 4}, std::pair{4, 0}}) {
    image_strct img{};
    BufferGuard guard{img};
    create_buffer(&img, w, h, 3);
    // The empty test comes before the angle test.
    for (int angle : {int{rotate_90}, int{rotate_0}, 7}) {
      EXPECT_EQ(rotate_image(&img, angle), 2);
      // A refused picture keeps its sizes; they are not swapped even for a quarter turn.
      EXPECT_EQ(img.x_size, w);
      EXPECT_EQ(img.y_size, h);
    }
  }
}

TEST(RotateImageResults, DebugLineEndsInCarriageReturn) {
  Block pic{3, 2, 1, abc_def};
  {
    // With debugging left as it was, a turn must print nothing. The block ends this capture before
    // the next one starts on the same stream.
    StreamCapture cap{1};
    rotate_image(&pic.img, rotate_90);
    EXPECT_EQ(cap.text(), "");
  }
  ScopedGlobal<int> debug{debugging, 1};
  StreamCapture cap{1};
  rotate_image(nullptr, rotate_90);
  rotate_image(&pic.img, rotate_0);
  rotate_image(&pic.img, rotate_180);
  // Three calls, three lines: the message comes before the null test and before the angle is
  // judged, so a refused call and one that does nothing print it too.
  EXPECT_EQ(cap.text(), "rotating picture\r\nrotating picture\r\nrotating picture\r\n");
}

}  // namespace

namespace {

// Rows that arrive one at a time land exactly where rotate_image puts them, for
// pictures higher than a band, thinner than one, and every shape in between.
TEST(RowTurner, PlacesRowsAsRotateImageDoes) {
  // The seed runs on through all the cases, so each picture gets different samples while the whole
  // sequence stays repeatable.
  std::uint32_t seed = 9;
  for (const auto& [w, h] : {std::pair{1, 1}, {7, 1}, {1, 9}, {5, 3}, {130, 70}, {33, 200}, {64, 64}, {300, 129}, {9, 35}, {6, 31}, {403, 67}, {4, 4}})
    for (const int comps : {1, 3, 4})
      for (const int angle : {rotate_90, rotate_180, rotate_270}) {
        // The filler ignores the position it is asked for and steps the generator once per call,
        // wrapping at 32 bits. It takes the top byte because the low bits of such a generator
        // repeat after short cycles.
        TestPicture turned{w, h, comps, [&](int, int, int) {
                             seed = seed * 1664525u + 1013904223u;
                             return static_cast<int>(seed >> 24);
                           }};
        // Taken before the turn: from the next line on, turned holds the expected result and rows
        // is the only copy of the input.
        const std::vector<unsigned char> rows = turned.samples();
        ASSERT_EQ(rotate_image(&turned.img, angle), 0);
        std::vector<unsigned char> out(rows.size(), 0);
        // The sizes are those of the picture before the turn, although out receives the turned
        // one.
        RowTurner turner{out.data(), w, h, comps, angle};
        // Rows given to copy and rows written straight into the turner's slot, mixed.
        for (int r = 0; r < h; ++r) {
          const unsigned char* row = rows.data() + static_cast<std::size_t>(r) * w * comps;
          // Rows 1, 4, 7 and so on are written into the slot, and row_placed() must follow to
          // count them. A picture one row high uses add_row alone.
          if (r % 3 == 1) {
            std::memcpy(turner.row_slot(), row, static_cast<std::size_t>(w) * comps);
            turner.row_placed();
          } else {
            turner.add_row(row);
          }
        }
        // Comes after the last row and before out is read, as the height need not be a whole
        // number of bands.
        turner.finish();
        EXPECT_EQ(out, turned.samples()) << w << " x " << h << " x " << comps << " turn " << angle;
      }
}

}  // namespace

namespace {

// A block laid out in strips gives back every turned row rotate_image makes, a strip's
// rows at a time or fewer, for strips and bands that end part way and pictures
// thinner than a strip or lower than a band. Rows of other kinds of pixel, and half
// turns, are refused the layout and keep rows.
TEST(RowTurner, StripsGatherTheTurnedRowsOfRotateImage) {
  std::uint32_t seed = 5;
  for (const auto& [w, h] : {std::pair{64, 64}, {67, 97}, {5, 33}, {8, 1}, {1, 8}, {17, 200}, {300, 31}})
    for (const int angle : {rotate_90, rotate_270}) {
      TestPicture turned{w, h, 3, [&](int, int, int) {
                           seed = seed * 1664525u + 1013904223u;
                           return static_cast<int>(seed >> 24);
                         }};
      const std::vector<unsigned char> rows = turned.samples();
      ASSERT_EQ(rotate_image(&turned.img, angle), 0);
      std::vector<unsigned char> block(rows.size(), 0);
      RowTurner turner{block.data(), w, h, 3, angle};
      // The layout is chosen before any row is placed. A refusal here ends the whole test as
      // skipped.
      if (!turner.lay_out_in_strips()) GTEST_SKIP() << "no vector turn on this processor";
      const std::size_t row_bytes = static_cast<std::size_t>(w) * 3;
      const std::size_t band = turner.band_height();
      // Bands are placed from the top, each starting at a multiple of the band height; the last
      // holds whatever rows remain.
      for (std::size_t first = 0; first < static_cast<std::size_t>(h); first += band) {
        const std::size_t count = std::min(band, static_cast<std::size_t>(h) - first);
        // Each band is copied into a buffer with band_slack() spare bytes after its last row,
        // which the end of rows does not have.
        std::vector<unsigned char> rows_with_slack(count * row_bytes + RowTurner::band_slack());
        std::memcpy(rows_with_slack.data(), rows.data() + first * row_bytes, count * row_bytes);
        turner.place_rows(rows_with_slack.data(), first, count);
      }
      const TurnedStrips strips = turner.strips();
      const std::string what = std::to_string(w) + " x " + std::to_string(h) + " turn " + std::to_string(angle);
      ASSERT_EQ(strips.width, static_cast<std::size_t>(h)) << what;
      ASSERT_EQ(strips.height, static_cast<std::size_t>(w)) << what;
      const std::size_t turned_row = static_cast<std::size_t>(h) * 3;
      // Reads whole strips first, then three rows at a time, so that gathering also starts inside
      // a strip.
      for (const std::size_t at_a_time : {TurnedStrips::rows, std::size_t{3}}) {
        std::vector<unsigned char> gathered(rows.size(), 0);
        for (std::size_t first = 0; first < strips.height; first += TurnedStrips::rows)
          for (std::size_t r = first; r < std::min(strips.height, first + TurnedStrips::rows); r += at_a_time) {
            // Stops at the step size, the picture's last row or the strip's end, whichever is
            // nearest, so no call crosses into the next strip. The 1 x 8 picture turns into a
            // single row, which makes count 1 for both step sizes.
            const std::size_t count = std::min({at_a_time, strips.height - r, first + TurnedStrips::rows - r});
            // The last argument is the distance between output rows in bytes: 97 * 3 = 291 for the
            // 67 x 97 picture.
            strips.gather(block.data(), r, count, gathered.data() + r * turned_row, turned_row);
          }
        EXPECT_EQ(gathered, turned.samples()) << what << ", " << at_a_time << " rows at a time";
      }
    }
  for (const int comps : {1, 4}) {
    std::vector<unsigned char> block(64 * comps);
    RowTurner turner{block.data(), 8, 8, comps, rotate_90};
    EXPECT_FALSE(turner.lay_out_in_strips()) << comps << " samples a pixel";
  }
  // Three samples a pixel, as in the accepted layouts above, so the half turn alone is the reason
  // for this refusal.
  std::vector<unsigned char> block(64 * 3);
  RowTurner half{block.data(), 8, 8, 3, rotate_180};
  EXPECT_FALSE(half.lay_out_in_strips());
}

}  // namespace
