// The BMP reader on the layouts current programs write: 2-bit tables, 16 and 32-bit
// pixels (fixed layouts and bit fields, alpha over white), the V2-V5 and OS/2 2.x
// headers, and run-length data. Every picture is built byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/guards.h"
#include "base/metadata.h"
#include "io/bmp_reader.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/reader_run.h"
#include "tests/support/temp_dir.h"

namespace {

using Pixels = std::vector<std::uint8_t>;
using Rows = std::vector<std::vector<std::uint8_t>>;

ReaderRun read_bytes(const std::vector<std::uint8_t>& bytes, int grayscale = 0) {
  TempFile file{bytes, "picture.bmp"};
  return run_reader(read_BMP_file, file.path(), grayscale, 0);
}

constexpr std::uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4,
                        BI_PNG = 5, BI_ALPHABITFIELDS = 6;

std::vector<std::uint8_t> words16(const std::vector<std::uint32_t>& pixels) {
  Bytes b;
  for (const std::uint32_t p : pixels) b.le16(p);
  return b.vec();
}

std::vector<std::uint8_t> words32(const std::vector<std::uint32_t>& pixels) {
  Bytes b;
  for (const std::uint32_t p : pixels) b.le32(p);
  return b.vec();
}

// A 16 or 32-bit picture; masks go in the header (52 bytes and longer) or after it.
BmpPicture direct(int header, int depth, std::uint32_t compression, std::int32_t width,
                  std::int32_t height, Rows rows, std::vector<std::uint32_t> masks = {}) {
  BmpPicture p;
  p.header_size = header;
  p.depth = depth;
  p.compression = compression;
  p.width = width;
  p.height = height;
  p.rows = std::move(rows);
  (header >= 52 ? p.header_masks : p.masks_after) = std::move(masks);
  return p;
}

// Entry i is gray 250 - 10 i, so index 0 (250) is never mistaken for black.
std::vector<BmpRgb> falling_grays() {
  std::vector<BmpRgb> t;
  for (int i = 0; i < 16; ++i) {
    const auto v = static_cast<std::uint8_t>(250 - 10 * i);
    t.push_back({v, v, v});
  }
  return t;
}

struct LayoutCase {
  const char* name;
  BmpPicture picture;
  int grayscale;
  int comps;
  Pixels data;  // the record's block, rows top first
};
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class BmpLayouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(BmpLayouts, FillTheRecord) {
  const LayoutCase& c = GetParam();
  const ReaderRun r = read_bytes(bmp_bytes(c.picture).vec(), c.grayscale);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.width, c.picture.width);
  EXPECT_EQ(r.height, c.picture.height < 0 ? -c.picture.height : c.picture.height);
  EXPECT_EQ(r.comps, c.comps);
  EXPECT_EQ(r.pixels, c.data);
}

const std::vector<std::uint32_t> argb8888 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

BmpPicture with_table(BmpPicture p, std::vector<BmpRgb> table, std::int32_t clr_used) {
  p.table = std::move(table);
  p.clr_used = clr_used;
  return p;
}

BmpPicture palette(int header, int depth, std::int32_t width, std::vector<BmpRgb> table, Rows rows) {
  BmpPicture p;
  p.header_size = header;
  p.depth = depth;
  p.width = width;
  p.height = static_cast<std::int32_t>(rows.size());
  p.table = std::move(table);
  p.rows = std::move(rows);
  return p;
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpLayouts, testing::Values(
    // 5-5-5, bit 15 unused; 5-bit values are rounded (3 gives 25, 16 gives 132), not
    // truncated or bit-repeated.
    LayoutCase{"rgb16_fixed_555",
               direct(40, 16, BI_RGB, 4, 1, {words16({0x7FFF, 0x7C00, 0x8000 | 3 << 5, 16})}), 0, 3,
               {255, 255, 255, 255, 0, 0, 0, 25, 0, 0, 0, 132}},
    // BI_RGB keeps 5-5-5 whatever masks a V5 header carries: 0xF800 is red 30 and no green.
    LayoutCase{"rgb16_fixed_layout_ignores_header_masks",
               direct(124, 16, BI_RGB, 1, 1, {words16({0xF800})}, {0xF800, 0x07E0, 0x001F, 0}), 0,
               3, {247, 0, 0}},
    LayoutCase{"rgb32_fixed_bgrx_ignores_header_masks",
               direct(124, 32, BI_RGB, 2, 1, {{1, 2, 3, 99, 4, 5, 6, 0}},
                      {0xFF, 0xFF00, 0xFF0000, 0xFF000000}),
               0, 3, {3, 2, 1, 6, 5, 4}},
    LayoutCase{"rgb16_565_masks_after_the_header",
               direct(40, 16, BI_BITFIELDS, 2, 1, {words16({0xF800, 1 << 5 | 3})},
                      {0xF800, 0x07E0, 0x001F}),
               0, 3, {255, 0, 0, 0, 4, 25}},
    LayoutCase{"mask_of_zero_gives_zero",
               direct(40, 16, BI_BITFIELDS, 1, 1, {words16({0x80FF})}, {0xFF00, 0x00FF, 0}), 0, 3,
               {128, 255, 0}},
    // Fields of 20, 4 and 6 bits in a 52-byte header; the top two bits belong to none.
    LayoutCase{"rgb32_fields_of_20_4_and_6_bits",
               direct(52, 32, BI_BITFIELDS, 2, 1, {words32({0xA1580000, 0x3FFFFFFF})},
                      {0x000FFFFF, 0x00F00000, 0x3F000000}),
               0, 3, {128, 85, 134, 255, 255, 255}},
    // out = (c a + 255 (255 - a) + 127) / 255 with a the alpha field.
    LayoutCase{"rgba32_v5_alpha_over_white",
               direct(124, 32, BI_BITFIELDS, 3, 1,
                      {words32({0x80C86400, 0x000A0B0C, 0xFF010203})}, argb8888),
               0, 3, {227, 177, 127, 255, 255, 255, 1, 2, 3}},
    LayoutCase{"rgba32_alpha_all_zero_is_opaque",
               direct(124, 32, BI_BITFIELDS, 2, 2,
                      {words32({0x000A0B0C, 0x00010203}), words32({0x00FFFFFF, 0x00000000})},
                      argb8888),
               0, 3, {255, 255, 255, 0, 0, 0, 10, 11, 12, 1, 2, 3}},
    // The first alpha that is not 0 comes in the last pixel: the transparent pixels
    // stored before it (the whole bottom row, first in the file) become white.
    LayoutCase{"rgba32_late_alpha_whitens_the_pixels_before_it",
               direct(124, 32, BI_BITFIELDS, 2, 2,
                      {words32({0x000A1E32, 0x0028323C}), words32({0x00465A6E, 0xFF010203})},
                      argb8888),
               0, 3, {255, 255, 255, 1, 2, 3, 255, 255, 255, 255, 255, 255}},
    LayoutCase{"rgba32_late_alpha_top_down",
               direct(124, 32, BI_BITFIELDS, 2, -2,
                      {words32({0x000A1E32, 0x0028323C}), words32({0x00465A6E, 0xFF010203})},
                      argb8888),
               0, 3, {255, 255, 255, 255, 255, 255, 255, 255, 255, 1, 2, 3}},
    LayoutCase{"alphabitfields_4444_after_a_40_byte_header",
               direct(40, 16, BI_ALPHABITFIELDS, 2, 1, {words16({0x8F00, 0xF123})},
                      {0x0F00, 0x00F0, 0x000F, 0xF000}),
               0, 3, {255, 119, 119, 17, 34, 51}},
    LayoutCase{"v3_56_byte_header_alpha_mask_with_bitfields",
               direct(56, 16, BI_BITFIELDS, 2, 1, {words16({0x7FFF, 0x801F})},
                      {0x7C00, 0x03E0, 0x001F, 0x8000}),
               0, 3, {255, 255, 255, 0, 0, 255}},
    // A 52-byte header has no alpha mask: the top byte is nobody's.
    LayoutCase{"v2_52_byte_header_has_no_alpha",
               direct(52, 32, BI_BITFIELDS, 1, 1, {words32({0x00010203})},
                      {0x00FF0000, 0x0000FF00, 0x000000FF}),
               0, 3, {1, 2, 3}},
    LayoutCase{"rgb32_grayscale_one_component",
               direct(40, 32, BI_RGB, 2, 1, {{0, 0, 255, 0, 0, 255, 0, 0}}), 1, 1, {76, 150}},
    LayoutCase{"rgba_grayscale_after_flattening",
               direct(124, 32, BI_BITFIELDS, 2, 1, {words32({0x00000000, 0xFF000000})}, argb8888), 1,
               1, {255, 0}},
    LayoutCase{"rgb32_top_down", direct(40, 32, BI_RGB, 1, -2, {{1, 2, 3, 0}, {4, 5, 6, 0}}), 0, 3,
               {3, 2, 1, 6, 5, 4}},
    // A table carried by a 16-bit picture is passed over.
    LayoutCase{"rgb16_table_passed_over",
               with_table(direct(40, 16, BI_BITFIELDS, 1, 1, {words16({0x001F})},
                                 {0xF800, 0x07E0, 0x001F}),
                          {{1, 2, 3}, {4, 5, 6}}, 2),
               0, 3, {0, 0, 255}},
    // Four pixels to a byte, the leftmost in the top two bits.
    LayoutCase{"pal2_five_wide",
               palette(40, 2, 5, {{9, 0, 0}, {0, 9, 0}, {0, 0, 9}, {9, 9, 0}}, {{0x1B, 0x80}}), 0, 3,
               {9, 0, 0, 0, 9, 0, 0, 0, 9, 9, 9, 0, 0, 0, 9}},
    LayoutCase{"pal2_os2_core_header",
               palette(12, 2, 4, {{0, 0, 0}, {17, 17, 17}, {34, 34, 34}, {51, 51, 51}}, {{0xE4}}),
               0, 1, {51, 34, 17, 0}},
    // The OS/2 2.x header of 16 bytes: 4-byte entries, the depth's full count.
    LayoutCase{"os2_v2_16_byte_header_pal8",
               palette(16, 8, 2, std::vector<BmpRgb>(256, BmpRgb{7, 8, 9}), {{5, 250}}), 0, 3,
               {7, 8, 9, 7, 8, 9}},
    LayoutCase{"os2_core_header_rgb32", direct(12, 32, BI_RGB, 1, 1, {{1, 2, 3, 4}}), 0, 3,
               {3, 2, 1}},
    LayoutCase{"v4_header_pal8",
               with_table(palette(108, 8, 2, {}, {{1, 2}}), falling_grays(), 16), 0, 1,
               {240, 230}}),
  [](const testing::TestParamInfo<LayoutCase>& p) { return std::string{p.param.name}; });

// ---------------------------------------------------------------------------
// Run-length data, on a palette whose index 0 is gray 250 and index i is 250 - 10 i.

BmpPicture rle(std::uint32_t compression, std::int32_t width, std::int32_t height,
               std::vector<std::uint8_t> data) {
  BmpPicture p;
  p.depth = compression == BI_RLE4 ? 4 : 8;
  p.compression = compression;
  p.width = width;
  p.height = height;
  p.table = falling_grays();
  p.clr_used = 16;
  p.raw_pixels = std::move(data);
  return p;
}

struct RleCase {
  const char* name;
  BmpPicture picture;
  Pixels data;  // gray levels, rows top first
};
void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class BmpRunLength : public testing::TestWithParam<RleCase> {};

TEST_P(BmpRunLength, FillTheRecord) {
  const RleCase& c = GetParam();
  const ReaderRun r = read_bytes(bmp_bytes(c.picture).vec());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.comps, 1);
  EXPECT_EQ(r.pixels, c.data);
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpRunLength, testing::Values(
    // Encoded runs, an absolute run of 3 (padded to 4 bytes), end of line, end of picture.
    RleCase{"rle8_runs_and_escapes",
            rle(BI_RLE8, 4, 3, {1, 5, 0, 3, 1, 2, 3, 0, 0, 0, 4, 7, 0, 0, 0, 4, 9, 8, 7, 6, 0, 1}),
            {160, 170, 180, 190, 180, 180, 180, 180, 200, 240, 230, 220}},
    // A delta of 2 right and 1 up; pixels no run sets are index 0.
    RleCase{"rle8_delta_and_unset_pixels",
            rle(BI_RLE8, 4, 3, {1, 5, 0, 2, 2, 1, 1, 9, 0, 1}),
            {250, 250, 250, 250, 250, 250, 250, 160, 200, 250, 250, 250}},
    // Runs past the row's end are cut there, up to the end of line.
    RleCase{"rle8_runs_past_the_row_end_are_cut",
            rle(BI_RLE8, 4, 3, {6, 5, 2, 3, 0, 0, 0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 1, 7, 0, 1}),
            {180, 250, 250, 250, 240, 230, 220, 210, 200, 200, 200, 200}},
    RleCase{"rle8_delta_past_the_row_end_is_cut",
            rle(BI_RLE8, 4, 3, {1, 1, 0, 2, 9, 0, 1, 2, 0, 0, 1, 3, 0, 1}),
            {250, 250, 250, 250, 220, 250, 250, 250, 240, 250, 250, 250}},
    // A delta past the last row ends the picture: what follows is not read.
    RleCase{"rle8_delta_past_the_last_row_ends_the_picture",
            rle(BI_RLE8, 4, 3, {4, 1, 0, 2, 0, 5, 4, 2}),
            {250, 250, 250, 250, 250, 250, 250, 250, 240, 240, 240, 240}},
    // End of line on the last row ends the picture too.
    RleCase{"rle8_end_of_line_past_the_last_row",
            rle(BI_RLE8, 2, 1, {2, 3, 0, 0, 2, 4}), {220, 220}},
    // No end-of-picture mark: the picture reads as far as the file goes.
    RleCase{"rle8_no_end_of_picture", rle(BI_RLE8, 4, 3, {4, 1, 0, 0, 2, 2}),
            {250, 250, 250, 250, 230, 230, 250, 250, 240, 240, 240, 240}},
    RleCase{"rle8_file_ends_inside_an_absolute_run", rle(BI_RLE8, 4, 1, {0, 4, 3, 4}),
            {220, 210, 250, 250}},
    // Nibbles in turn; an absolute run of 5 nibbles is 3 bytes and a pad byte.
    RleCase{"rle4_runs_and_absolute_nibbles",
            rle(BI_RLE4, 8, 1, {3, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 0, 1}),
            {240, 230, 240, 220, 210, 200, 190, 180}},
    RleCase{"rle4_cut_run_then_delta",
            rle(BI_RLE4, 4, 2, {5, 0xAB, 0, 0, 0, 2, 1, 0, 2, 0xCD, 0, 1}),
            {250, 130, 120, 250, 150, 140, 150, 140}}),
  [](const testing::TestParamInfo<RleCase>& p) { return std::string{p.param.name}; });

// Data that end before the picture does are said once on standard error; data that
// lack only their end mark are whole.
TEST(BmpRunLength, AFileThatEndsInsideItsDataIsWarnedOf) {
  struct Case {
    const char* name;
    BmpPicture picture;
    bool warned;
  };
  const Case cases[] = {
      {"no end of picture", rle(BI_RLE8, 4, 3, {4, 1, 0, 0, 2, 2}), true},
      {"inside an absolute run", rle(BI_RLE8, 4, 1, {0, 4, 3, 4}), true},
      {"top row whole, no end mark", rle(BI_RLE8, 2, 1, {2, 3}), false},
      {"end of picture", rle(BI_RLE8, 4, 3, {4, 1, 0, 1}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFile file{bmp_bytes(c.picture).vec(), "picture.bmp"};
    const ReaderRun r = run_reader(read_BMP_file, file.path(), 0, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, c.warned ? "pelmora: " + std::string{file.path()} +
                                    ": the file ends inside its run-length data; the pixels they do "
                                    "not reach take colour 0\n"
                              : "");
  }
}

TEST(BmpRunLength, GrayscaleTurnsAColourTableGray) {
  BmpPicture p = rle(BI_RLE8, 2, 1, {1, 0, 1, 1, 0, 1});
  p.table = {{255, 0, 0}, {0, 255, 0}};
  p.clr_used = 2;
  const ReaderRun colour = read_bytes(bmp_bytes(p).vec());
  ASSERT_EQ(colour.status, 0);
  EXPECT_EQ(colour.pixels, (Pixels{255, 0, 0, 0, 255, 0}));
  const ReaderRun gray = read_bytes(bmp_bytes(p).vec(), 1);
  ASSERT_EQ(gray.status, 0);
  EXPECT_EQ(gray.pixels, (Pixels{76, 150}));
}

// ---------------------------------------------------------------------------
// What the reader refuses, by name.

struct RefusalCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  int status;
  const char* out;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class BmpRefusals : public testing::TestWithParam<RefusalCase> {};

TEST_P(BmpRefusals, NameTheFault) {
  const RefusalCase& c = GetParam();
  const ReaderRun r = read_bytes(c.bytes);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  if (c.status == 999) {
    EXPECT_FALSE(r.has_data);
  }
}

std::vector<std::uint8_t> bytes_of(const BmpPicture& p) { return bmp_bytes(p).vec(); }

BmpPicture header_only(int header, int depth, std::uint32_t compression,
                       std::vector<std::uint32_t> masks = {}) {
  return direct(header, depth, compression, 2, 2, {{0, 0, 0, 0}, {0, 0, 0, 0}}, std::move(masks));
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(Cases, BmpRefusals, testing::Values(
    RefusalCase{"top_down_rle", bytes_of(rle(BI_RLE8, 2, -2, {0, 1})), 999,
                "BMP - a top-down picture cannot be run-length encoded\n"},
    RefusalCase{"rle8_on_4_bits", bytes_of(header_only(40, 4, BI_RLE8)), 999,
                "BMP - unrecognized compression\n"},
    RefusalCase{"rle4_on_8_bits", bytes_of(header_only(40, 8, BI_RLE4)), 999,
                "BMP - unrecognized compression\n"},
    RefusalCase{"bitfields_on_24_bits", bytes_of(header_only(40, 24, BI_BITFIELDS)), 999,
                "BMP - unrecognized compression\n"},
    RefusalCase{"mask_with_a_hole",
                bytes_of(header_only(40, 16, BI_BITFIELDS, {0xF801, 0x07E0, 0x001E})), 999,
                "BMP - bad bit fields: a mask has a hole\n"},
    RefusalCase{"masks_overlap",
                bytes_of(header_only(40, 16, BI_BITFIELDS, {0xF800, 0x0FE0, 0x001F})), 999,
                "BMP - bad bit fields: masks overlap\n"},
    RefusalCase{"alpha_mask_overlaps_red",
                bytes_of(header_only(124, 32, BI_BITFIELDS,
                                     {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FF0000})),
                999, "BMP - bad bit fields: masks overlap\n"},
    RefusalCase{"mask_wider_than_16_bits",
                bytes_of(header_only(40, 16, BI_BITFIELDS, {0x1F800, 0x07E0, 0x001F})), 999,
                "BMP - bad bit fields: a mask is wider than the pixel\n"},
    RefusalCase{"masks_cut_short", cut(bytes_of(header_only(40, 16, BI_BITFIELDS, {1, 2, 4})), 60),
                5, "BMP - short file\nError - exiting from ReadBMP\n"},
    RefusalCase{"embedded_jpeg", bytes_of(header_only(124, 0, BI_JPEG)), 999,
                "BMP - embedded JPEG data (BI_JPEG) are not supported\n"},
    RefusalCase{"embedded_png", bytes_of(header_only(124, 0, BI_PNG)), 999,
                "BMP - embedded PNG data (BI_PNG) are not supported\n"},
    RefusalCase{"os2_huffman", bytes_of(header_only(64, 1, BI_BITFIELDS)), 999,
                "BMP - OS/2 Huffman compression is not supported\n"},
    RefusalCase{"os2_rle24", bytes_of(header_only(64, 24, BI_JPEG)), 999,
                "BMP - OS/2 RLE24 compression is not supported\n"},
    RefusalCase{"depth_64", bytes_of(header_only(40, 64, BI_RGB)), 999,
                "BMP - 64 bits per pixel are not supported\n"}),
  [](const testing::TestParamInfo<RefusalCase>& p) { return std::string{p.param.name}; });

// A file cut inside its 32-bit rows keeps the whole pixels that arrived.
TEST(BmpRefusals, CutInTheRowsKeepsTheWholePixels) {
  const ReaderRun r =
      read_bytes(cut(bytes_of(direct(40, 32, BI_RGB, 2, 1, {{1, 2, 3, 0, 4, 5, 6, 0}})), 60));
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, "BMP - short file\nError - exiting from ReadBMP\n");
  EXPECT_EQ(r.pixels, (Pixels{3, 2, 1, 255, 255, 255}));
}

// ---------------------------------------------------------------------------
// A V5 header's embedded colour profile, carried with --keep-metadata.

// The V5 fields from byte 40 on: masks, colour space type, end points and gammas,
// intent, profile offset (from the info header's start) and size.
std::vector<std::uint32_t> v5_fields(std::uint32_t cs_type, std::uint32_t profile_at,
                                     std::uint32_t profile_size) {
  std::vector<std::uint32_t> f(20, 0);
  f[4] = cs_type;
  f[18] = profile_at;
  f[19] = profile_size;
  return f;
}

constexpr std::uint32_t embedded = 0x4D424544, linked = 0x4C494E4B;  // "MBED", "LINK"

std::vector<std::uint8_t> some_profile(std::size_t n) {
  std::vector<std::uint8_t> p(n);
  for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(i * 13 + 5);
  return p;
}

struct ProfileRead {
  int status;
  Pixels pixels;
  std::vector<std::uint8_t> profile;
};

ProfileRead read_keeping_metadata(const std::vector<std::uint8_t>& bytes, bool keep = true) {
  ScopedGlobal<bool> setting{keep_metadata, keep};
  const ReaderRun r = read_bytes(bytes);
  return {r.status, r.pixels, picture_metadata.icc_profile};
}

// A 24-bit V5 picture, 1 x 1, with its profile after the pixels.
std::vector<std::uint8_t> v5_with_profile_after(std::uint32_t cs_type, const std::vector<std::uint8_t>& profile,
                                                std::size_t leave_out = 0) {
  BmpPicture p = direct(124, 24, BI_RGB, 1, 1, {{1, 2, 3}});
  const std::size_t file_size = 14 + 124 + 4;
  p.header_masks = v5_fields(cs_type, static_cast<std::uint32_t>(file_size + 8 - 14),
                             static_cast<std::uint32_t>(profile.size()));
  Bytes b = bmp_bytes(p);
  b.repeat(0, 8).append(profile);
  std::vector<std::uint8_t> v = b.vec();
  v.resize(v.size() - leave_out);
  return v;
}

TEST(BmpProfile, EmbeddedAfterThePixelsIsKept) {
  const std::vector<std::uint8_t> profile = some_profile(300);
  const ProfileRead kept = read_keeping_metadata(v5_with_profile_after(embedded, profile));
  ASSERT_EQ(kept.status, 0);
  EXPECT_EQ(kept.pixels, (Pixels{3, 2, 1}));
  EXPECT_EQ(kept.profile, profile);
  // Without the option, a linked profile, or one the file cuts short: nothing.
  EXPECT_TRUE(read_keeping_metadata(v5_with_profile_after(embedded, profile), false).profile.empty());
  EXPECT_TRUE(read_keeping_metadata(v5_with_profile_after(linked, profile)).profile.empty());
  const ProfileRead cut = read_keeping_metadata(v5_with_profile_after(embedded, profile, 1));
  EXPECT_EQ(cut.status, 0);
  EXPECT_TRUE(cut.profile.empty());
}

TEST(BmpProfile, EmbeddedBeforeThePixelsIsReadOnTheWayPast) {
  const std::vector<std::uint8_t> profile = some_profile(40);
  BmpPicture p = direct(124, 32, BI_RGB, 1, 1, {{1, 2, 3, 0}});
  p.gap = 50;  // the profile at 5 bytes into the gap
  p.header_masks = v5_fields(embedded, 124 + 5, 40);
  std::vector<std::uint8_t> bytes = bmp_bytes(p).vec();
  std::copy(profile.begin(), profile.end(), bytes.begin() + 14 + 124 + 5);
  const ProfileRead r = read_keeping_metadata(bytes);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, (Pixels{3, 2, 1}));
  EXPECT_EQ(r.profile, profile);
}

TEST(BmpProfile, EmbeddedAfterRunLengthData) {
  const std::vector<std::uint8_t> profile = some_profile(20);
  BmpPicture p = rle(BI_RLE8, 2, 1, {2, 1, 0, 1});
  p.header_size = 124;
  const std::size_t pixels_at = 14 + 124 + 16 * 4;
  p.header_masks = v5_fields(embedded, static_cast<std::uint32_t>(pixels_at + 4 + 3 - 14), 20);
  Bytes b = bmp_bytes(p);
  b.repeat(0, 3).append(profile);
  const ProfileRead r = read_keeping_metadata(b.vec());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, (Pixels{240, 240}));
  EXPECT_EQ(r.profile, profile);
}

// The whole program: the output JPEG carries the profile in an APP2 marker.
TEST(BmpProfile, ReachesTheOutputJpeg) {
  TempDir dir;
  const std::vector<std::uint8_t> profile = some_profile(500);
  dir.write("pic.bmp", v5_with_profile_after(embedded, profile));
  const RunResult run = run_pelmora({"--keep-metadata", "pic.bmp"}, dir.path().string());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  const std::vector<std::uint8_t> jpeg = read_file_bytes(dir.file("pic.b70"));
  std::vector<std::uint8_t> carried;
  for (const JpegSegment& s : jpeg_segments(jpeg))
    if (s.code == 0xE2) carried.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(s.begin) + 18,
                                       jpeg.begin() + static_cast<std::ptrdiff_t>(s.end));
  EXPECT_EQ(carried, profile);
}

}  // namespace
