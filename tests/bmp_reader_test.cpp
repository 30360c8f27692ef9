// The BMP reader on pictures built byte by byte, and on the real files of the testdata folder.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "base/limits.h"
#include "io/bmp_reader.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/reader_run.h"
#include "tests/support/temp_dir.h"

namespace {

using Pixels = std::vector<std::uint8_t>;

using BmpRead = ReaderRun;

BmpRead read_file(const std::string& path, int grayscale = 0, int debug = 0) {
  return run_reader(read_BMP_file, path.c_str(), grayscale, debug);
}

BmpRead read_bytes(const std::vector<std::uint8_t>& bytes, int grayscale = 0, int debug = 0) {
  TempFile file{bytes, "picture.bmp"};
  return read_file(file.path(), grayscale, debug);
}

BmpRead read_picture(const BmpPicture& p, int grayscale = 0, int debug = 0) {
  return read_bytes(bmp_bytes(p).vec(), grayscale, debug);
}

// Entry i is (17 i, 17 i, 17 i): a gray ramp whose level shows the index.
std::vector<BmpRgb> gray_ramp(int entries) {
  std::vector<BmpRgb> t;
  for (int i = 0; i < entries; ++i) {
    const auto v = static_cast<std::uint8_t>(17 * i);
    t.push_back({v, v, v});
  }
  return t;
}

// Entry i is (i, 255 - i, 3 i): coloured everywhere but nowhere alike.
std::vector<BmpRgb> colour_table(int entries) {
  std::vector<BmpRgb> t;
  for (int i = 0; i < entries; ++i)
    t.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                 static_cast<std::uint8_t>(3 * i)});
  return t;
}

Pixels rgb_of(const std::vector<BmpRgb>& table, const std::vector<int>& indices) {
  Pixels out;
  for (int i : indices) out.insert(out.end(), {table[i].r, table[i].g, table[i].b});
  return out;
}

// ---------------------------------------------------------------------------
// Pictures that read: the record's components and bytes.

struct PixelCase {
  const char* name;
  BmpPicture picture;
  int comps;
  Pixels data;  // the record's block, rows top first
};
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class BmpPixels : public testing::TestWithParam<PixelCase> {};

TEST_P(BmpPixels, FillTheRecordTopRowFirst) {
  const PixelCase& c = GetParam();
  const BmpRead r = read_picture(c.picture);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.width, c.picture.width);
  EXPECT_EQ(r.height, c.picture.height < 0 ? -c.picture.height : c.picture.height);
  EXPECT_EQ(r.comps, c.comps);
  EXPECT_EQ(r.pixels, c.data);
}

BmpPicture rgb24(std::int32_t width, std::int32_t height, std::vector<std::vector<std::uint8_t>> rows,
                 int header = 40) {
  BmpPicture p;
  p.header_size = header;
  p.width = width;
  p.height = height;
  p.depth = 24;
  p.rows = std::move(rows);
  return p;
}

BmpPicture palette(int depth, std::int32_t width, std::int32_t height, std::vector<BmpRgb> table,
                   std::vector<std::vector<std::uint8_t>> rows, std::int32_t clr_used = 0,
                   int header = 40) {
  BmpPicture p;
  p.header_size = header;
  p.width = width;
  p.height = height;
  p.depth = depth;
  p.table = std::move(table);
  p.clr_used = clr_used;
  p.rows = std::move(rows);
  return p;
}

BmpPicture with_gap(BmpPicture p, std::size_t gap) {
  p.gap = gap;
  return p;
}

const std::vector<BmpRgb> two_colours = {{200, 10, 10}, {10, 10, 200}};
const std::vector<BmpRgb> eight_colours = colour_table(8);

INSTANTIATE_TEST_SUITE_P(Cases, BmpPixels, testing::Values(
    // Rows of 3 pixel bytes and 1 padding byte; the file's B, G, R become R, G, B.
    PixelCase{"rgb24_one_pixel_wide", rgb24(1, 2, {{1, 2, 3}, {4, 5, 6}}), 3, {6, 5, 4, 3, 2, 1}},
    // The first file row is the bottom one: 9 bytes and 3 padding bytes per row.
    PixelCase{"rgb24_three_by_two_row_order",
              rgb24(3, 2, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {11, 12, 13, 14, 15, 16, 17, 18, 19}}), 3,
              {13, 12, 11, 16, 15, 14, 19, 18, 17, 3, 2, 1, 6, 5, 4, 9, 8, 7}},
    PixelCase{"rgb24_os2_header", rgb24(2, 1, {{1, 2, 3, 4, 5, 6}}, 12), 3, {3, 2, 1, 6, 5, 4}},
    PixelCase{"rgb24_64_byte_header", rgb24(2, 1, {{1, 2, 3, 4, 5, 6}}, 64), 3, {3, 2, 1, 6, 5, 4}},
    // A negative height stores the top row first.
    PixelCase{"rgb24_top_down", rgb24(1, -2, {{1, 2, 3}, {4, 5, 6}}), 3, {3, 2, 1, 6, 5, 4}},
    // Bytes between the headers and bfOffBits are skipped.
    PixelCase{"gap_before_pixels", with_gap(rgb24(1, 1, {{1, 2, 3}}), 5), 3, {3, 2, 1}},
    PixelCase{"gap_after_colour_table",
              with_gap(palette(8, 2, 1, two_colours, {{1, 0}}, 2), 3), 3,
              rgb_of(two_colours, {1, 0})},
    // 5 index bytes and 3 padding bytes per row.
    PixelCase{"pal8_five_pixels_wide",
              palette(8, 5, 2, eight_colours, {{0, 1, 2, 3, 4}, {7, 6, 5, 4, 3}}, 8), 3,
              rgb_of(eight_colours, {7, 6, 5, 4, 3, 0, 1, 2, 3, 4})},
    // 2 bytes and 2 padding bytes per row; the ninth pixel is the top bit of byte two.
    PixelCase{"pal1_nine_pixels_wide", palette(1, 9, 1, two_colours, {{0b10110000, 0b10000000}}), 3,
              rgb_of(two_colours, {1, 0, 1, 1, 0, 0, 0, 0, 1})},
    // The high nibble is the leftmost pixel.
    PixelCase{"pal4_first_byte_0x1F", palette(4, 3, 1, gray_ramp(16), {{0x1F, 0x20}}), 1,
              {17, 255, 34}},
    PixelCase{"black_and_white_table_is_one_component",
              palette(1, 2, 1, {{0, 0, 0}, {255, 255, 255}}, {{0b01000000}}), 1, {0, 255}},
    // Red within 1 of green and of blue is gray; the level is the red value.
    PixelCase{"table_off_by_one_is_gray",
              palette(8, 2, 1, {{10, 11, 9}, {200, 201, 199}}, {{0, 1}}, 2), 1, {10, 200}},
    PixelCase{"table_off_by_two_is_colour",
              palette(8, 2, 1, {{10, 12, 10}, {200, 201, 199}}, {{0, 1}}, 2), 3,
              {10, 12, 10, 200, 201, 199}},
    // biClrUsed 0 is the full count: 256 entries of 4 bytes before the pixels.
    PixelCase{"pal8_full_table", palette(8, 3, 1, colour_table(256), {{0, 128, 255}}), 3,
              rgb_of(colour_table(256), {0, 128, 255})},
    PixelCase{"pal8_biClrUsed_256", palette(8, 1, 1, colour_table(256), {{200}}, 256), 3,
              rgb_of(colour_table(256), {200})},
    PixelCase{"pal4_biClrUsed_4", palette(4, 2, 1, gray_ramp(4), {{0x30}}, 4), 1, {51, 0}},
    // OS/2 tables have 3-byte entries and always the full count.
    PixelCase{"pal8_os2_header", palette(8, 3, 1, colour_table(256), {{1, 2, 250}}, 0, 12), 3,
              rgb_of(colour_table(256), {1, 2, 250})},
    PixelCase{"pal1_os2_header", palette(1, 3, 1, two_colours, {{0b01100000}}, 0, 12), 3,
              rgb_of(two_colours, {0, 1, 1})},
    PixelCase{"pal4_64_byte_header", palette(4, 2, 1, gray_ramp(16), {{0xA5}}, 0, 64), 1,
              {170, 85}},
    PixelCase{"pal8_top_down", palette(8, 1, -2, gray_ramp(8), {{1}, {2}}, 8), 1, {17, 34}},
    // Unlisted biClrUsed values: that many entries are read, and an index past
    // them is black.
    PixelCase{"biClrUsed_3_for_8_bits", palette(8, 4, 1, colour_table(3), {{0, 1, 2, 3}}, 3), 3,
              {0, 255, 0, 1, 254, 3, 2, 253, 6, 0, 0, 0}},
    PixelCase{"biClrUsed_16_for_8_bits", palette(8, 2, 1, colour_table(16), {{15, 16}}, 16), 3,
              {15, 240, 45, 0, 0, 0}},
    PixelCase{"biClrUsed_1_for_1_bit", palette(1, 2, 1, {{9, 99, 199}}, {{0b01000000}}, 1), 3,
              {9, 99, 199, 0, 0, 0}},
    PixelCase{"biClrUsed_236_for_8_bits", palette(8, 2, 1, gray_ramp(236), {{15, 240}}, 236), 1,
              {255, 0}}),
  [](const testing::TestParamInfo<PixelCase>& p) { return std::string{p.param.name}; });

TEST(BmpColourMap, SlotsPastTheTableAreBlackAfterAnEarlierPicture) {
  std::vector<BmpRgb> red(256, BmpRgb{255, 0, 0});
  ASSERT_EQ(read_picture(palette(8, 1, 1, red, {{5}})).status, 0);
  const BmpRead r = read_picture(palette(8, 2, 1, two_colours, {{1, 5}}, 2));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, (Pixels{10, 10, 200, 0, 0, 0}));
}

// The samples stay as above; what was made up is said once on standard error.
TEST(BmpColourMap, IndicesBeyondTheTableAreSaidOnceOnStandardError) {
  struct Case {
    BmpPicture picture;
    std::string line;  // after "pelmora: NAME: "
  };
  const Case cases[] = {
      {palette(8, 4, 1, colour_table(3), {{0, 1, 2, 1}}, 3), ""},
      {palette(8, 4, 2, colour_table(3), {{0, 1, 2, 3}, {9, 1, 255, 0}}, 3),
       "3 pixels have colour indices beyond the 3 entries of the colour map; their colours are made up"},
      {palette(1, 2, 1, {{9, 99, 199}}, {{0b01000000}}, 1),
       "1 pixel has a colour index beyond the 1 entry of the colour map; its colour is made up"},
  };
  for (const Case& c : cases) {
    const TempFile file{bmp_bytes(c.picture).vec(), "picture.bmp"};
    const BmpRead r = read_file(file.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.line.empty() ? "" : "pelmora: " + std::string{file.path()} + ": " + c.line + "\n");
  }
}

// ---------------------------------------------------------------------------
// The grayscale setting turns palette pictures gray, never 24-bit ones.

TEST(BmpGrayscale, ColourTableIsForcedGrayAndSaysSo) {
  const BmpPicture p = palette(8, 3, 1, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {{0, 1, 2}}, 3);
  const BmpRead quiet = read_picture(p, 1);
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.comps, 1);
  EXPECT_EQ(quiet.pixels, (Pixels{76, 150, 29}));
  EXPECT_EQ(quiet.out, "");

  const BmpRead verbose = read_picture(p, 1, 1);
  ASSERT_EQ(verbose.status, 0);
  EXPECT_NE(verbose.out.find("force colormap to gray\n\n"), std::string::npos) << verbose.out;
}

TEST(BmpGrayscale, IndexPastTheTableStaysBlack) {
  const BmpRead r = read_picture(palette(8, 2, 1, {{255, 0, 0}, {0, 0, 255}}, {{0, 9}}, 2), 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, (Pixels{76, 0}));
}

TEST(BmpGrayscale, TwentyFourBitPictureKeepsItsColour) {
  const BmpRead r = read_picture(rgb24(1, 1, {{1, 2, 3}}), 1, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.comps, 3);
  EXPECT_EQ(r.pixels, (Pixels{3, 2, 1}));
  EXPECT_EQ(r.out.find("force colormap"), std::string::npos) << r.out;
}

TEST(BmpGrayscale, GrayTableIsNotForcedAgain) {
  const BmpRead r = read_picture(palette(1, 2, 1, {{0, 0, 0}, {255, 255, 255}}, {{0x40}}), 1, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, (Pixels{0, 255}));
  EXPECT_EQ(r.out.find("force colormap"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// Refused and abandoned reads: the status and every line printed.

struct FailureCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  int status;
  const char* out;
  const char* err = "";  // a text the reason for the word's line must hold; nothing at all
                         // on standard error either way
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class BmpFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(BmpFailures, PrintTheirLinesAndReturnTheirStatus) {
  const FailureCase& c = GetParam();
  const BmpRead r = read_bytes(c.bytes);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  if (*c.err != '\0') {
    EXPECT_NE(r.reason.find(c.err), std::string::npos) << r.reason;
  }
  EXPECT_EQ(r.err, "");
}

// A valid 2 x 2 eight-bit picture with a 2-entry table: headers 54 bytes, table 8.
BmpPicture base() { return palette(8, 2, 2, two_colours, {{0, 1}, {1, 0}}, 2); }

template <class Change>
std::vector<std::uint8_t> changed(Change change, BmpPicture p = base()) {
  change(p);
  return bmp_bytes(p).vec();
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at,
                                  std::vector<std::uint8_t> with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

const std::vector<std::uint8_t> valid = bmp_bytes(base()).vec();
constexpr const char* short_fatal = "BMP - short file\nError - exiting from ReadBMP\n";

INSTANTIATE_TEST_SUITE_P(Cases, BmpFailures, testing::Values(
    FailureCase{"file_header_cut", cut(valid, 13), 5, short_fatal},
    FailureCase{"not_B_M", patched(valid, 1, {'A'}), 999, "BMP - not a BMP\n"},
    FailureCase{"header_size_cut", cut(valid, 16), 999, "BMP - short file\n"},
    FailureCase{"header_size_11", patched(valid, 14, {11}), 999, "BMP - bad header\n"},
    FailureCase{"header_size_100", changed([](BmpPicture& p) { p.header_size = 100; }), 999,
                "BMP - bad header\n"},
    FailureCase{"header_size_125", changed([](BmpPicture& p) { p.header_size = 125; }), 999,
                "BMP - bad header\n"},
    FailureCase{"header_size_66", changed([](BmpPicture& p) { p.header_size = 66; }), 999,
                "BMP - bad header\n"},
    FailureCase{"v5_header_cut", cut(changed([](BmpPicture& p) { p.header_size = 124; }), 100),
                999, "BMP - short file\n"},
    FailureCase{"header_size_negative", patched(valid, 14, {0, 0, 0, 0x80}), 999,
                "BMP - bad header\n"},
    FailureCase{"info_header_cut", cut(valid, 40), 999, "BMP - short file\n"},
    FailureCase{"header_size_20", changed([](BmpPicture& p) { p.header_size = 20; }), 999,
                "BMP - bad header\n"},
    FailureCase{"depth_3", changed([](BmpPicture& p) { p.depth = 3; }), 999, "BMP - bad depth\n"},
    FailureCase{"depth_48_os2", changed([](BmpPicture& p) { p.header_size = 12; p.depth = 48; }),
                999, "BMP - bad depth\n"},
    FailureCase{"planes_2", changed([](BmpPicture& p) { p.planes = 2; }), 999, "BMP - bad planes\n"},
    FailureCase{"planes_0_os2", changed([](BmpPicture& p) { p.header_size = 12; p.planes = 0; }),
                999, "BMP - bad planes\n"},
    FailureCase{"depth_checked_before_planes",
                changed([](BmpPicture& p) { p.depth = 3; p.planes = 2; }), 999, "BMP - bad depth\n"},
    FailureCase{"compression_7", changed([](BmpPicture& p) { p.compression = 7; }), 999,
                "BMP - unrecognized compression\n"},
    FailureCase{"planes_checked_before_compression",
                changed([](BmpPicture& p) { p.planes = 3; p.compression = 2; }), 999,
                "BMP - bad planes\n"},
    FailureCase{"biClrUsed_300", changed([](BmpPicture& p) { p.clr_used = 300; }), 999,
                "BMP - bad colormap\n"},
    FailureCase{"biClrUsed_negative", changed([](BmpPicture& p) { p.clr_used = -16777210; }), 999,
                "BMP - bad colormap\n"},
    FailureCase{"offset_inside_headers", changed([](BmpPicture& p) { p.offset = 20; }), 999,
                "BMP - bad header\n"},
    FailureCase{"offset_inside_colour_table", changed([](BmpPicture& p) { p.offset = 58; }), 999,
                "BMP - bad header\n"},
    FailureCase{"offset_negative", changed([](BmpPicture& p) { p.offset = -1; }), 999,
                "BMP - bad header\n"},
    FailureCase{"width_zero", changed([](BmpPicture& p) { p.width = 0; }), 999, "BMP - bad header\n"},
    FailureCase{"width_negative", changed([](BmpPicture& p) { p.width = -2; }), 999,
                "BMP - bad header\n"},
    FailureCase{"height_zero", changed([](BmpPicture& p) { p.height = 0; }), 999,
                "BMP - bad header\n"},
    FailureCase{"height_most_negative", changed([](BmpPicture& p) { p.height = INT32_MIN; }), 999,
                "BMP - bad header\n"},
    FailureCase{"os2_width_zero",
                changed([](BmpPicture& p) { p.width = 0; }, rgb24(1, 1, {{1, 2, 3}}, 12)), 999,
                "BMP - bad header\n"},
    FailureCase{"cut_in_colour_table", cut(valid, 58), 5, short_fatal},
    FailureCase{"cut_in_gap", cut(bmp_bytes(with_gap(base(), 4)).vec(), 64), 5, short_fatal},
    FailureCase{"cut_in_last_row", cut(valid, valid.size() - 3), 5, short_fatal},
    FailureCase{"cut_in_last_row_padding", cut(valid, valid.size() - 1), 5, short_fatal},
    // Beyond the pixel budget: refused before any allocation, the reader's own
    // allocation failure after the budget's line.
    FailureCase{"beyond_the_pixel_budget",
                changed([](BmpPicture& p) { p.width = INT32_MAX; p.height = 6; },
                        rgb24(1, 1, {{1, 2, 3}})),
                3, "Error 3 allocating memory for BMP\n",
                "a picture of 2147483647 x 6 pixels is more than the limit of"
                " 268435456 pixels (--max-pixels=N)"},
    FailureCase{"os2_beyond_the_pixel_budget",
                changed([](BmpPicture& p) { p.width = 65535; p.height = 65535; },
                        rgb24(1, 1, {{1, 2, 3}}, 12)),
                3, "Error 3 allocating memory for BMP\n", "65535 x 65535 pixels"}),
  [](const testing::TestParamInfo<FailureCase>& p) { return std::string{p.param.name}; });

// With the budget raised, a byte count that does not fit a signed 32-bit int is
// still refused before any allocation.
TEST(BmpFailures, TooBigForABlockWithoutABudget) {
  ScopedGlobal<std::int64_t> budget{max_pixels, std::int64_t{1} << 62};
  const BmpRead r = read_bytes(changed([](BmpPicture& p) { p.width = 65535; p.height = 65535; },
                                       rgb24(1, 1, {{1, 2, 3}}, 12)));
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "Error 3 allocating memory for BMP\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(r.has_data);
}

TEST(BmpFailures, CutInTheRowsKeepsThePartlyFilledRecord) {
  const BmpRead r = read_bytes(cut(valid, valid.size() - 3));
  EXPECT_EQ(r.status, 5);
  ASSERT_TRUE(r.has_data);
  EXPECT_EQ(r.width, 2);
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.comps, 3);
  EXPECT_EQ(r.pixels[3 * 2], 0);  // the bottom row, first in the file, holds its index
  // The top row's one byte that arrived is stored too; the pixel after it stays white.
  EXPECT_EQ(r.pixels, (Pixels{1, 255, 255, 255, 255, 255, 0, 255, 255, 1, 255, 255}));
}

// A file that ends inside a row: the whole pixels read before the end are in the record
// (indices, not yet colours), the rest of the row is still the new block's white.
TEST(BmpFailures, CutInsideARowKeepsThePixelsThatArrived) {
  struct Case {
    const char* name;
    BmpPicture picture;
    std::size_t cut_bytes;  // taken off the end of the file
    Pixels data;
  };
  const std::vector<Case> cases = {
      // 3 pixels of 24 bits and 3 padding bytes: 7 pixel bytes are 2 pixels and a blue.
      {"rgb24_mid_pixel", rgb24(3, 1, {{1, 2, 3, 4, 5, 6, 7, 8, 9}}), 3 + 2,
       {3, 2, 1, 6, 5, 4, 255, 255, 255}},
      {"pal8_two_of_five", palette(8, 5, 1, gray_ramp(8), {{3, 4, 5, 6, 7}}, 8), 3 + 3,
       {3, 4, 255, 255, 255}},
      // The first of two bytes carries the first eight pixels.
      {"pal1_first_byte", palette(1, 9, 1, two_colours, {{0b10100000, 0x80}}), 2 + 1,
       {1, 255, 255, 0, 255, 255, 1, 255, 255, 0, 255, 255, 0, 255, 255, 0, 255, 255, 0, 255,
        255, 0, 255, 255, 255, 255, 255}},
      {"pal4_first_byte", palette(4, 3, 1, gray_ramp(16), {{0x12, 0x30}}), 2 + 1,
       {1, 2, 255}},
      // Bottom up: the last row whole, one pixel of the middle one, the top row never begun.
      {"rgb24_rows_never_begun_stay_white",
       rgb24(2, 3, {{1, 2, 3, 4, 5, 6}, {11, 12, 13, 14, 15, 16}, {21, 22, 23, 24, 25, 26}}),
       8 + 5,
       {255, 255, 255, 255, 255, 255, 13, 12, 11, 255, 255, 255, 3, 2, 1, 6, 5, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> whole = bmp_bytes(c.picture).vec();
    const BmpRead r = read_bytes(cut(whole, whole.size() - c.cut_bytes));
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, short_fatal);
    EXPECT_EQ(r.pixels, c.data);
  }
}

// Rows larger than the reader's blocks of 64 KB, with pixels split between two
// blocks: every pixel arrives whole; a file that ends inside such a pixel keeps the
// pixels before it.
TEST(BmpFailures, PixelsSplitBetweenBlocksArriveWhole) {
  const int width = 301, height = 80;  // rows of 903 bytes and 1 padding byte: 72 KB
  std::vector<std::vector<std::uint8_t>> rows(height);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * 3; ++i) rows[y].push_back(static_cast<std::uint8_t>(y * 7 + i * 13));
  const std::vector<std::uint8_t> whole = bmp_bytes(rgb24(width, height, rows)).vec();
  const std::size_t start = whole.size() - static_cast<std::size_t>(height) * 904;
  // The record as the file's first `have` bytes give it: whole pixels only.
  const auto expected = [&](std::size_t have) {
    Pixels out(static_cast<std::size_t>(width) * height * 3, 255);
    for (int fr = 0; fr < height; ++fr)
      for (int x = 0; x < width; ++x) {
        if (start + static_cast<std::size_t>(fr) * 904 + x * 3 + 3 > have) continue;
        const std::size_t at = (static_cast<std::size_t>(height - 1 - fr) * width + x) * 3;
        out[at] = rows[fr][x * 3 + 2];
        out[at + 1] = rows[fr][x * 3 + 1];
        out[at + 2] = rows[fr][x * 3];
      }
    return out;
  };
  const BmpRead read = read_bytes(whole);
  EXPECT_EQ(read.status, 0) << read.out;
  EXPECT_EQ(read.pixels, expected(whole.size()));
  ASSERT_EQ((65536 - start) % 3, 1u) << "the pixel at the block's end is split";
  for (const std::size_t cut_at : {std::size_t{65536}, std::size_t{65537}}) {
    const BmpRead r = read_bytes(cut(whole, cut_at));
    EXPECT_EQ(r.status, 5) << cut_at;
    EXPECT_EQ(r.pixels, expected(cut_at)) << cut_at;
  }
}

// A 32-bit pixel split between two blocks arrives whole too (its four bytes are
// gathered in a piece of their own).
TEST(BmpFailures, ThirtyTwoBitPixelsSplitBetweenBlocksArriveWhole) {
  const int width = 20000;  // one row of 80000 bytes
  BmpPicture p;
  p.width = width;
  p.height = 1;
  p.depth = 32;
  p.rows.emplace_back();
  for (int x = 0; x < width; ++x)
    for (const int c : {x * 3, x * 5 + 1, x * 7 + 2, 0})  // blue, green, red, unused
      p.rows[0].push_back(static_cast<std::uint8_t>(c));
  const std::vector<std::uint8_t> whole = bmp_bytes(p).vec();
  const std::size_t start = whole.size() - static_cast<std::size_t>(width) * 4;
  ASSERT_NE((65536 - start) % 4, 0u) << "the pixel at the block's end is split";
  const BmpRead read = read_bytes(whole);
  ASSERT_EQ(read.status, 0) << read.out;
  Pixels expected;
  for (int x = 0; x < width; ++x)
    for (const int c : {x * 7 + 2, x * 5 + 1, x * 3}) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(read.pixels, expected);
}

TEST(BmpFailures, RefusedHeaderLeavesTheRecordUntouched) {
  const BmpRead r = read_bytes(changed([](BmpPicture& p) { p.depth = 3; }));
  EXPECT_EQ(r.status, 999);
  EXPECT_FALSE(r.has_data);
  EXPECT_EQ(r.width, 0);
}

TEST(BmpFailures, MissingFileIsReportedOnStandardError) {
  TempDir dir;
  const std::string name = dir.file("absent.bmp");
  const BmpRead r = read_file(name);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "can't open " + name + "\n");
  EXPECT_EQ(r.out, "");
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(BmpFailures, FileIsClosedOnEveryPath) {
  const std::vector<std::vector<std::uint8_t>> files = {
      valid, cut(valid, 13), cut(valid, 16), cut(valid, 58), cut(valid, 67),
      changed([](BmpPicture& p) { p.depth = 3; }),
      changed([](BmpPicture& p) { p.width = INT32_MAX; })};
  for (const auto& bytes : files) {
    TempFile file{bytes};
    const std::size_t before = open_descriptors();
    read_file(file.path());
    EXPECT_EQ(open_descriptors(), before);
  }
}

TEST(BmpDebug, HeaderLinesAtLevelOne) {
  const BmpRead r = read_picture(palette(1, 2, 1, two_colours, {{0x40}}), 0, 1);
  ASSERT_EQ(r.status, 0);
  std::size_t at = 0;
  for (const char* line : {"BMP header 40, offset 62\n", "Win BMP H 1, W 2, Pl 1, BperPIX 1, ClrUsed 0\n",
                           "BMP c-map 2 1\n", "read BMP colormap 2\n", "umapping BMP colormap\n"}) {
    at = r.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in\n" << r.out;
  }
  EXPECT_EQ(r.out.find("clr 0 is"), std::string::npos);
  const BmpRead os2 = read_picture(rgb24(1, 1, {{1, 2, 3}}, 12), 0, 1);
  EXPECT_NE(os2.out.find("OS/2 BMP H 1, W 1, Pl 1, BperPIX 24\nOS2 BMP RGB 1 1\n"), std::string::npos)
      << os2.out;
}

TEST(BmpDebug, ColourEntriesAtLevelTwo) {
  const BmpRead r = read_picture(palette(1, 2, 1, two_colours, {{0x40}}), 0, 2);
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("clr 0 is 200, 10, 10\nclr 1 is 10, 10, 200\n"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// The whole program on a BMP picture.

TEST(BmpProgram, WeightAndPictureWriteTheSmoothedJpeg) {
  TempDir dir;
  dir.write("pic.bmp", bmp_bytes(rgb24(3, 2, {{0, 0, 255, 0, 255, 0, 255, 0, 0},
                                             {9, 9, 9, 99, 99, 99, 199, 199, 199}})).vec());
  const RunResult run = run_pelmora({"45", "pic.bmp"}, dir.path().string());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const DecodedJpeg jpeg = decode_jpeg_for_check(dir.file("pic.b45"));
  ASSERT_TRUE(jpeg.ok) << run.out;
  EXPECT_EQ(jpeg.width, 3);
  EXPECT_EQ(jpeg.height, 2);
  EXPECT_EQ(jpeg.components, 3);
}

}  // namespace
