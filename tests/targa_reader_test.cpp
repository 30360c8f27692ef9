// The Targa reader, called directly on files built byte by byte, and on the real
// pictures of the shared testdata folder.
#include "io/targa_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/reader_run.h"
#include "tests/support/targa_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using Pixels = std::vector<unsigned char>;

using TargaRead = ReaderRun;

// Defaults of gray 0 and debug 0 give the plain read. A test passes 1 for gray to ask for
// grayscale and 1 for debug when it checks lines that only debugging prints.
TargaRead read_targa_path(const char* path, int gray = 0, int debug = 0) {
  return run_reader(read_TARGA_file, path, gray, debug);
}

// Writes the built bytes to a temporary file and reads that by path. The file object is a local,
// so it stays alive through the read and ends with this function; tests that need the path
// afterwards create their own TempFile.
TargaRead read_targa(const Bytes& file, int gray = 0, int debug = 0) {
  TempFile tga{file.vec(), "picture.tga"};
  return read_targa_path(tga.path(), gray, debug);
}

// Starting point for nearly every picture here: the caller appends an identification field, map
// entries, packets or pixels in file order. Fields not named in the initializer keep the defaults
// of TargaHeader.
Bytes with_header(const TargaHeader& h) { return targa_header(h); }

// Both lines together are what a rejected header prints. A file too short to hold a header prints
// a different first line, so those cases spell out their own text.
const std::string refused_text = "Invalid or unsupported Targa file\nError in Targa init\n";

// ---------------------------------------------------------------------------
// Row order: bit 5 of the descriptor says whether the first stored row is the top.

TEST(TargaRows, Bit5SetStoresTheFirstFileRowAsRowZero) {
  // 0x20 is bit 5 alone, and 0x00 is the same picture without it. Both flags read identical pixel
  // bytes, so only the order of the rows may differ.
  for (const unsigned flags : {0x20u, 0x00u}) {
    Bytes b = with_header({.width = 2, .height = 2, .bits = 24, .flags = flags});
    // The arguments are red, green, blue: this pixel comes back as 1, 2, 3, although a stored
    // pixel has its blue byte first.
    bgr(b, 1, 2, 3);
    bgr(b, 4, 5, 6);  // first stored row
    bgr(b, 7, 8, 9);
    bgr(b, 10, 11, 12);
    const TargaRead r = read_targa(b);
    ASSERT_EQ(r.status, 0);
    const Pixels first{1, 2, 3, 4, 5, 6}, second{7, 8, 9, 10, 11, 12};
    // With 0x20 the first stored row is row zero, giving 1..6 then 7..12. With 0x00 the file
    // begins with the bottom row, so 7..12 comes first.
    Pixels expected = flags == 0x20 ? first : second;
    const Pixels& bottom = flags == 0x20 ? second : first;
    expected.insert(expected.end(), bottom.begin(), bottom.end());
    EXPECT_EQ(r.pixels, expected) << "flags " << flags;
    EXPECT_EQ(r.comps, 3);
  }
}

// ---------------------------------------------------------------------------
// One stored pixel of each depth, and what it becomes.

struct PixelCase {
  // Becomes part of the test's name, where GoogleTest accepts only letters, digits and
  // underscores, and it must be unique within the suite.
  const char* name;
  unsigned subtype;
  unsigned bits;
  // Raw file bytes after the header, not samples. A 16-bit pixel has its low byte first, so {0x00,
  // 0x7C} is the word 0x7C00.
  std::vector<std::uint8_t> stored;
  Pixels expected;
};
// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

// The instantiated suite is registered as Cases/TargaPixel, so the plain TESTs named TargaPixel
// below form a separate suite and do not conflict with this fixture class.
class TargaPixel : public testing::TestWithParam<PixelCase> {};

// Uses a 1 x 1 picture, so neither row order nor row length can affect the outcome, and the bytes
// after the header are exactly one pixel.
TEST_P(TargaPixel, BecomesItsSamples) {
  const PixelCase& c = GetParam();
  Bytes b = with_header({.subtype = c.subtype, .width = 1, .height = 1, .bits = c.bits});
  b.append(c.stored);
  const TargaRead r = read_targa(b);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.pixels, c.expected);
}

// A 16-bit word holds red in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. {0x00, 0x02} is
// 0x0200, which is green 16, and 16 * 255 / 31 is 131 after integer division. {0x1F, 0xFC} is
// 0xFC1F: red and blue are 31, and the set bit 15 changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargaPixel,
    testing::Values(
        PixelCase{"bits_0_to_14_set_is_white", 2, 16, {0xFF, 0x7F}, {255, 255, 255}},
        PixelCase{"bits_10_to_14_are_red", 2, 16, {0x00, 0x7C}, {255, 0, 0}},
        PixelCase{"bits_5_to_9_are_green", 2, 16, {0xE0, 0x03}, {0, 255, 0}},
        PixelCase{"bits_0_to_4_are_blue", 2, 16, {0x1F, 0x00}, {0, 0, 255}},
        PixelCase{"bit_15_alone_is_black", 2, 16, {0x00, 0x80}, {0, 0, 0}},
        PixelCase{"five_bit_16_is_131", 2, 16, {0x00, 0x02}, {0, 131, 0}},
        PixelCase{"fifteen_bits_read_as_sixteen", 2, 15, {0x1F, 0xFC}, {255, 0, 255}},
        PixelCase{"bgr_becomes_rgb", 2, 24, {1, 2, 3}, {3, 2, 1}},
        PixelCase{"fourth_byte_is_not_colour", 2, 32, {1, 2, 3, 99}, {3, 2, 1}},
        PixelCase{"gray_byte_is_the_sample", 3, 8, {77}, {77}}),
    [](const testing::TestParamInfo<PixelCase>& p) { return std::string{p.param.name}; });

// Pins the scaling for all 32 values: 0 stays 0, 1 becomes 8 and 31 becomes 255. A plain shift
// left by 3 would end at 248 and fail here.
TEST(TargaPixel, FiveBitValuesSpreadOverTheWholeByteRange) {
  Bytes b = with_header({.width = 32, .height = 1, .bits = 16});
  // A value below 32 fits in bits 0 to 4, so the red and green fields of the word stay 0.
  for (unsigned i = 0; i < 32; ++i) b.le16(i);  // blue only
  const TargaRead r = read_targa(b);
  // Has to be an ASSERT: the loop indexes r.pixels, which need not hold 96 samples after a failed
  // read.
  ASSERT_EQ(r.status, 0);
  for (unsigned i = 0; i < 32; ++i) {
    EXPECT_EQ(r.pixels[3 * i], 0);
    EXPECT_EQ(r.pixels[3 * i + 2], i * 255 / 31) << "5-bit value " << i;
  }
}

// A depth of 15 still occupies two bytes per pixel. The test builds the same words under both
// depths and compares samples and printed text, once raw and once run-length coded.
TEST(TargaPixel, FifteenBitsReadExactlyLikeSixteen) {
  auto picture = [](unsigned bits, unsigned subtype) {
    Bytes b = with_header({.subtype = subtype, .width = 3, .height = 2, .bits = bits});
    // Type 10 needs a packet header before its pixels. One literal of 6 covers the whole 3 x 2
    // picture and so also crosses a row end.
    if (subtype == 10) rle_literal(b, 6);
    // The words cover the extremes and single steps of each field: 0x8421 is 1 in all three
    // colours with bit 15 set, 0x4210 is 16 in all three, and 0x7FFF and 0xFFFF differ only in bit
    // 15.
    for (unsigned w : {0x0000u, 0x7FFFu, 0x8421u, 0x1234u, 0xFFFFu, 0x4210u}) b.le16(w);
    return read_targa(b);
  };
  for (const unsigned subtype : {2u, 10u}) {
    const TargaRead sixteen = picture(16, subtype), fifteen = picture(15, subtype);
    ASSERT_EQ(sixteen.status, 0);
    ASSERT_EQ(fifteen.status, 0);
    EXPECT_EQ(fifteen.pixels, sixteen.pixels) << "type " << subtype;
    EXPECT_EQ(fifteen.out, sixteen.out);
  }
}

// ---------------------------------------------------------------------------
// Run-length packets, which run on across row ends.

struct RleCase {
  const char* name;
  // Kept whole rather than as single fields, because the cases vary type, size, depth and row
  // order together.
  TargaHeader header;
  // Packets as they stand in the file, header bytes included. Some cases hold more or fewer bytes
  // than the picture needs on purpose.
  std::vector<std::uint8_t> data;
  Pixels expected;
};
void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class TargaRle : public testing::TestWithParam<RleCase> {};

// Status 0 is required even where a packet overshoots the picture or a literal runs out of bytes:
// neither makes the read fail.
TEST_P(TargaRle, DecodesPackets) {
  const RleCase& c = GetParam();
  Bytes b = with_header(c.header);
  b.append(c.data);
  const TargaRead r = read_targa(b);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.pixels, c.expected);
}

// Type 11 is run-length coded gray with one byte per pixel. The default 0x20 makes the first
// decoded row row zero, so expected samples can be written in packet order.
constexpr TargaHeader gray_rle(unsigned width, unsigned height, unsigned flags = 0x20) {
  return {.subtype = 11, .width = width, .height = height, .bits = 8, .flags = flags};
}

// In a packet header the top bit marks a run and the low seven bits hold the count less one: 0x82
// is a run of 3, 0x02 a literal of 3. In the bottom-up case {0x82, 5, 0x00, 6} decodes to 5, 5, 5,
// 6; the rows are {5, 5} and {5, 6}, and the first belongs at the bottom, hence 5, 6, 5, 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargaRle,
    testing::Values(
        RleCase{"run_0x82_gives_three_equal_pixels", gray_rle(3, 1), {0x82, 9}, {9, 9, 9}},
        RleCase{"literal_0x02_gives_three_pixels", gray_rle(3, 1), {0x02, 7, 8, 9}, {7, 8, 9}},
        RleCase{"run_continues_on_the_next_row", gray_rle(2, 2), {0x82, 5, 0x00, 6}, {5, 5, 5, 6}},
        RleCase{"literal_continues_on_the_next_row",
                gray_rle(3, 2), {0x04, 1, 2, 3, 4, 5, 0x80, 6}, {1, 2, 3, 4, 5, 6}},
        RleCase{"bottom_up_rows_fill_upward",
                gray_rle(2, 2, 0x00), {0x82, 5, 0x00, 6}, {5, 6, 5, 5}},
        RleCase{"run_past_the_last_pixel_stops_there", gray_rle(1, 1), {0xFF, 4}, {4}},
        RleCase{"literal_past_the_last_pixel_stops_there",
                gray_rle(2, 1), {0x7F, 1, 2, 3, 4}, {1, 2}},
        RleCase{"rgb_run_repeats_the_whole_pixel",
                {.subtype = 10, .width = 2, .height = 1, .bits = 24},
                {0x81, 1, 2, 3}, {3, 2, 1, 3, 2, 1}},
        RleCase{"rgb16_literal_and_run",
                {.subtype = 10, .width = 3, .height = 1, .bits = 16},
                {0x00, 0x1F, 0x00, 0x81, 0x00, 0x7C}, {0, 0, 255, 255, 0, 0, 255, 0, 0}},
        RleCase{"literal_stopping_early_reads_255",
                gray_rle(3, 1), {0x02, 7}, {7, 255, 255}}),
    [](const testing::TestParamInfo<RleCase>& p) { return std::string{p.param.name}; });

TEST(TargaRle, RunsAndLiteralsCrossingManyRowsInALargePicture) {
  // Long packets straddle rows and the input block boundaries alike.
  constexpr unsigned width = 333, height = 700;
  // No flags are given, and the expected samples are collected in file order, so this test also
  // relies on the header's default being top-down.
  Bytes b = with_header({.subtype = 10, .width = width, .height = height, .bits = 24});
  Pixels expected;
  unsigned made = 0, step = 0;
  while (made < width * height) {
    // Lengths run from 1 to 128, the most a packet can hold: 1, 38, 75 and so on. As 37 is odd,
    // 128 successive steps visit every length once. The minimum trims the last packet to end
    // exactly at pixel 333 * 700 = 233,100.
    const unsigned count = std::min(1 + (step * 37) % 128, width * height - made);
    // At most 250, so v + 2 is at most 252 and still fits in a byte.
    const unsigned v = step % 251;
    if (step % 2 == 0) {
      // The three values go to the file as blue, green, red, which is why the expected samples
      // list them backwards as v + 2, v + 1, v.
      rle_run(b, count, {v, v + 1, v + 2});
      for (unsigned i = 0; i < count; ++i) expected.insert(expected.end(), {Pixels::value_type(v + 2), Pixels::value_type(v + 1), Pixels::value_type(v)});
    } else {
      rle_literal(b, count);
      for (unsigned i = 0; i < count; ++i) {
        // Derived from the pixel's position in the picture, so neighbouring literal pixels differ
        // and a pixel lost or doubled at a boundary shifts everything after it.
        const unsigned p = (made + i) % 256;
        b.u8(p).u8(255 - p).u8(p / 2);
        expected.insert(expected.end(), {Pixels::value_type(p / 2), Pixels::value_type(255 - p), Pixels::value_type(p)});
      }
    }
    // Must follow both branches, since the literal branch uses the old value of made to number its
    // pixels.
    made += count;
    ++step;
  }
  const TargaRead r = read_targa(b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, expected);
}

// A missing packet header is treated more strictly than missing pixel bytes: bytes lacking inside
// a packet are read as 255 and the status stays 0, but without a header there is no count to go
// on, and the read ends with 5.
TEST(TargaRle, MissingPacketHeaderAbandonsTheRead) {
  Bytes b = with_header(gray_rle(3, 2));
  b.u8(0x82).u8(1);  // one row; the second has no packet
  const TargaRead r = read_targa(b);
  EXPECT_EQ(r.status, 5);
  // The premature EOF message has no line break of its own, so the exit line follows it directly
  // on the same line.
  EXPECT_EQ(r.out,
            "TGA img is 3 by 2 by 1\nmaking buffer 3 by 2 by 1\n"
            "Premature EOF in Targa file" "Error - exiting from Read TARGA\n");
  EXPECT_TRUE(r.has_data);  // made before the data ran out; the caller releases it
  EXPECT_TRUE(r.fds_balanced);
}

// An abandoned read keeps the record: the rows read, the pixels of the row in hand that
// arrived, and white wherever the read never came, in either row order.
TEST(TargaRle, AbandonedReadKeepsWhatArrivedAndWhiteElsewhere) {
  struct Case {
    const char* name;
    unsigned flags;
    Pixels expected;
  };
  // Top-down, the row of 1s is row 0 and the lone 2 starts row 1. Bottom-up, the 1s land in the
  // last row and the 2 in the middle one, leaving row 0 untouched. In both, the rest of the row in
  // hand is white.
  for (const Case& c : {Case{"top_down", 0x20, {1, 1, 1, 2, 255, 255, 255, 255, 255}},
                        Case{"bottom_up", 0x00, {255, 255, 255, 2, 255, 255, 1, 1, 1}}}) {
    SCOPED_TRACE(c.name);
    Bytes b = with_header(gray_rle(3, 3, c.flags));
    // 0x82 is a run of 3 that fills the first stored row; 0x00 is a literal of one pixel.
    b.u8(0x82).u8(1).u8(0x00).u8(2);  // a row of 1s, then one pixel; the next packet is missing
    const TargaRead r = read_targa(b);
    EXPECT_EQ(r.status, 5);
    ASSERT_TRUE(r.has_data);
    EXPECT_EQ(r.pixels, c.expected);
  }
}

// ---------------------------------------------------------------------------
// Raw pixel data that stops early: the missing bytes read as 255.

TEST(TargaShortData, MissingBytesReadAs255) {
  struct Case {
    TargaHeader header;
    std::vector<std::uint8_t> data;
    Pixels expected;
  };
  // The filler works on stored bytes, before they are turned into samples. In the 24-bit case the
  // second pixel has blue 4, while green and red become 255. In the 16-bit case 0x00 is completed
  // to 0xFF00: red 31 gives 255, green 24 gives 24 * 255 / 31 = 197, and blue is 0.
  const Case cases[] = {
      {{.subtype = 3, .width = 4, .height = 1, .bits = 8}, {10, 20}, {10, 20, 255, 255}},
      {{.subtype = 2, .width = 2, .height = 1, .bits = 24}, {1, 2, 3, 4}, {3, 2, 1, 255, 255, 4}},
      {{.subtype = 2, .width = 2, .height = 1, .bits = 16}, {0x00, 0x7C, 0x00}, {255, 0, 0, 255, 197, 0}},
      {{.subtype = 3, .width = 2, .height = 2, .bits = 8, .flags = 0}, {1}, {255, 255, 1, 255}},
  };
  for (const Case& c : cases) {
    Bytes b = with_header(c.header);
    b.append(c.data);
    const TargaRead r = read_targa(b);
    // Raw data that end early still count as a successful read in these small pictures; far larger
    // claims are refused, as tested further down.
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.pixels, c.expected);
  }
}

// ---------------------------------------------------------------------------
// Refused headers: two lines, 999.

struct RefusedCase {
  const char* name;
  // The complete file, header included, because some cases are shorter than a header.
  std::vector<std::uint8_t> file;
  std::string out;
};
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class TargaRefused : public testing::TestWithParam<RefusedCase> {};

// A refusal happens before any size line or buffer line is printed, so the whole output is the
// case's text and no picture data may be left.
TEST_P(TargaRefused, PrintsItsLinesAndReturns999) {
  const RefusedCase& c = GetParam();
  Bytes b;
  b.append(c.file);
  const TargaRead r = read_targa(b);
  EXPECT_EQ(r.status, 999);
  EXPECT_EQ(r.out, c.out);
  EXPECT_FALSE(r.has_data);
  EXPECT_TRUE(r.fds_balanced);
}

// Exactly 18 bytes. A case normally changes as few fields as it needs, so that the refusal can be
// put down to those fields.
std::vector<std::uint8_t> header_only(const TargaHeader& h) { return targa_header(h).vec(); }

// Appends gray map entries of three bytes each, whatever h.map_bits says, then one zero index per
// pixel. The other map depths are only used where the read is expected to stop at the header's
// value, so the mismatch does not matter there.
std::vector<std::uint8_t> mapped_with_entries(TargaHeader h, unsigned entries) {
  Bytes b = targa_header(h);
  for (unsigned i = 0; i < entries; ++i) bgr(b, i, i, i);
  b.repeat(0, h.width * h.height);
  return b.vec();
}

// 0x60 is the top-down bit 0x20 plus interleave bit 6, while 0x80 is bit 7 alone; either
// interleave bit is enough for a refusal. The 17-byte file is a full header less its last byte,
// the longest one that is still too short.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargaRefused,
    testing::Values(
        RefusedCase{"empty_file", {}, "Unexpected end of file\nError in Targa init\n"},
        RefusedCase{"header_of_17_bytes",
                    [] { auto v = header_only({}); v.pop_back(); return v; }(),
                    "Unexpected end of file\nError in Targa init\n"},
        RefusedCase{"map_type_2", header_only({.cmaptype = 2}), refused_text},
        RefusedCase{"zero_bits", header_only({.bits = 0}), refused_text},
        RefusedCase{"seven_bits", header_only({.bits = 7}), refused_text},
        RefusedCase{"twelve_bits", header_only({.bits = 12}), refused_text},
        RefusedCase{"forty_bits", header_only({.bits = 40}), refused_text},
        RefusedCase{"interleave_bit_6", header_only({.flags = 0x60}), refused_text},
        RefusedCase{"interleave_bit_7", header_only({.flags = 0x80}), refused_text},
        RefusedCase{"type_0", header_only({.subtype = 0}), refused_text},
        RefusedCase{"type_8", header_only({.subtype = 8}), refused_text},
        RefusedCase{"type_12", header_only({.subtype = 12}), refused_text},
        RefusedCase{"gray_of_16_bits", header_only({.subtype = 3, .bits = 16}), refused_text},
        RefusedCase{"gray_rle_of_24_bits", header_only({.subtype = 11, .bits = 24}), refused_text},
        RefusedCase{"rgb_of_8_bits", header_only({.subtype = 2, .bits = 8}), refused_text},
        RefusedCase{"mapped_of_16_bits",
                    mapped_with_entries({.cmaptype = 1, .subtype = 1, .maplen = 2, .map_bits = 24,
                                         .bits = 16}, 2),
                    refused_text},
        RefusedCase{"mapped_with_map_type_0",
                    mapped_with_entries({.cmaptype = 0, .subtype = 1, .maplen = 2, .map_bits = 24,
                                         .bits = 8}, 2),
                    refused_text},
        RefusedCase{"mapped_without_entries",
                    header_only({.cmaptype = 1, .subtype = 1, .map_bits = 24, .bits = 8}),
                    refused_text},
        RefusedCase{"rgb_with_map_type_1_but_no_entries",
                    header_only({.cmaptype = 1, .subtype = 2, .map_bits = 24}), refused_text}),
    [](const testing::TestParamInfo<RefusedCase>& p) { return std::string{p.param.name}; });

// ---------------------------------------------------------------------------
// Fatal errors inside the header part: the exit line, 5.

struct FatalCase {
  const char* name;
  std::vector<std::uint8_t> file;
  std::string out;
};
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class TargaFatal : public testing::TestWithParam<FatalCase> {};

// These files get past the first header checks that answer 999 and fail on the identification
// field or the colour map, which gives 5 instead. No size line has been printed by then, so the
// output is the reason and the exit line alone.
TEST_P(TargaFatal, PrintsItsLinesAndReturns5) {
  const FatalCase& c = GetParam();
  Bytes b;
  b.append(c.file);
  const TargaRead r = read_targa(b);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.out, c.out);
  EXPECT_TRUE(r.fds_balanced);
}

// A picture header that is sound by default: 8-bit indices into 24-bit entries. Each argument lets
// a case upset one property of the map: its length, its entry depth or the index of its first
// entry.
constexpr TargaHeader mapped(unsigned maplen, unsigned map_bits = 24, unsigned first = 0) {
  return {.cmaptype = 1, .subtype = 1, .first_map_index = first, .maplen = maplen,
          .map_bits = map_bits, .bits = 8};
}

const std::string exit_line = "Error - exiting from Read TARGA\n";

// Messages without a closing line break run straight into the exit line; only the "too large" one
// has its own. map_cut_short keeps 7 bytes after the header, two entries of three bytes and one
// byte of the third. id_field_cut_short keeps 3 of the 10 bytes announced. The 15-bit map is
// refused even though an RGB picture has no use for it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargaFatal,
    testing::Values(
        FatalCase{"map_of_257_entries", mapped_with_entries(mapped(257), 257),
                  "Colormap too large\n" + exit_line},
        FatalCase{"map_from_index_1", mapped_with_entries(mapped(2, 24, 1), 2),
                  "Colormap too large\n" + exit_line},
        FatalCase{"map_entries_of_16_bits", mapped_with_entries(mapped(2, 16), 2),
                  "Unsupported Targa colormap format" + exit_line},
        FatalCase{"map_entries_of_32_bits", mapped_with_entries(mapped(2, 32), 2),
                  "Unsupported Targa colormap format" + exit_line},
        FatalCase{"rgb_carrying_a_15_bit_map",
                  header_only({.cmaptype = 1, .subtype = 2, .maplen = 4, .map_bits = 15}),
                  "Unsupported Targa colormap format" + exit_line},
        FatalCase{"map_cut_short",
                  [] { auto v = mapped_with_entries(mapped(4), 4); v.resize(18 + 7); return v; }(),
                  "Premature EOF in Targa file" + exit_line},
        FatalCase{"id_field_cut_short",
                  [] { auto v = header_only({.idlen = 10}); v.resize(18 + 3); return v; }(),
                  "Premature EOF in Targa file" + exit_line}),
    [](const testing::TestParamInfo<FatalCase>& p) { return std::string{p.param.name}; });

TEST(TargaIdField, IsSkipped) {
  Bytes b = with_header({.idlen = 5, .subtype = 3, .width = 2, .height = 1, .bits = 8});
  // If the five bytes were not skipped, the first sample would be 104, the code of 'h', instead of
  // 40.
  b.text("hello").u8(40).u8(50);
  const TargaRead r = read_targa(b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, (Pixels{40, 50}));
}

// ---------------------------------------------------------------------------
// The pixel block: refused through create_buffer's rules, never allocated short.

TEST(TargaBlock, SizesWithoutAPixelBlockReturn3) {
  struct Case {
    TargaHeader header;
    std::string out;
  };
  // A zero side gives error 2, a block that is too large gives error 3. 65535 * 65535 is
  // 4,294,836,225, which still fits in 32 unsigned bits but is beyond a signed 32-bit int; with
  // three components it exceeds both.
  const Case cases[] = {
      {{.width = 0, .height = 2},
       "TGA img is 0 by 2 by 3\nmaking buffer 0 by 2 by 3\nError 2 allocating memory for TARGA\n"},
      {{.subtype = 3, .width = 5, .height = 0, .bits = 8},
       "TGA img is 5 by 0 by 1\nmaking buffer 5 by 0 by 1\nError 2 allocating memory for TARGA\n"},
      {{.width = 65535, .height = 65535},
       "TGA img is 65535 by 65535 by 3\nmaking buffer 65535 by 65535 by 3\n"
       "Error 3 allocating memory for TARGA\n"},
      {{.subtype = 11, .width = 65535, .height = 65535, .bits = 8},
       "TGA img is 65535 by 65535 by 1\nmaking buffer 65535 by 65535 by 1\n"
       "Error 3 allocating memory for TARGA\n"},
  };
  for (const Case& c : cases) {
    // The file holds the header only. The size is turned down before pixel data are wanted, so no
    // complaint about missing bytes appears.
    const TargaRead r = read_targa(with_header(c.header));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, c.out);
    EXPECT_FALSE(r.has_data);
    EXPECT_TRUE(r.fds_balanced);
  }
}

TEST(TargaOpen, MissingFilePrintsCantOpenOnStandardError) {
  TempDir dir;
  // The path lies in a fresh directory and nothing is ever written there, so opening it must fail.
  const std::string name = dir.file("absent.tga");
  const TargaRead r = read_targa_path(name.c_str());
  // Status 3 is also the answer when no pixel block can be made; the text on standard error tells
  // the two apart.
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "can't open " + name + "\n");
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------------------
// Colour-mapped pictures, with and without grayscale.

Bytes mapped_picture(const std::vector<std::array<unsigned, 3>>& map,
                     const std::vector<std::uint8_t>& indices, unsigned subtype = 1) {
  // The map's length and the picture's width come from the arguments, so header and data agree.
  // Tests that want a short file cut bytes off afterwards.
  Bytes b = with_header({.cmaptype = 1, .subtype = subtype, .maplen = unsigned(map.size()),
                         .map_bits = 24, .width = unsigned(indices.size()), .height = 1,
                         .bits = 8});
  for (const auto& e : map) bgr(b, e[0], e[1], e[2]);
  // Type 9 gets a single literal packet for all indices, which limits such a picture to 128
  // pixels.
  if (subtype == 9) rle_literal(b, unsigned(indices.size()));
  b.append(indices);
  return b;
}

TEST(TargaMapped, ColourWithoutGrayscaleTakesTheMap) {
  // 1 is the raw form and 9 the run-length form of a mapped picture; samples and printed lines
  // must be the same for both.
  for (const unsigned subtype : {1u, 9u}) {
    const TargaRead r = read_targa(mapped_picture({{255, 0, 0}, {0, 0, 255}}, {0, 1, 1}, subtype));
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.comps, 3);
    EXPECT_EQ(r.pixels, (Pixels{255, 0, 0, 0, 0, 255, 0, 0, 255}));
    EXPECT_EQ(r.out, "TGA img is 3 by 1 by 3\nmaking buffer 3 by 1 by 3\n");
  }
}

TEST(TargaMapped, GrayscaleTurnsAColourMapGray) {
  const TargaRead r =
      read_targa(mapped_picture({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, {0, 1, 2}), 1, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.comps, 1);
  // These are the usual luminance weights, rounded: 0.299 * 255 = 76.2, 0.587 * 255 = 149.7 and
  // 0.114 * 255 = 29.1.
  EXPECT_EQ(r.pixels, (Pixels{76, 150, 29}));
  // The size line shows the components before the decision, the buffer line after it.
  EXPECT_THAT(r.out, testing::HasSubstr("TGA img is 3 by 1 by 3\n"
                                        "Targa colormap converted to gray\n"
                                        "making buffer 3 by 1 by 1\n"));
}

TEST(TargaMapped, GrayscaleUsesAGrayMapUnchanged) {
  const TargaRead r = read_targa(mapped_picture({{10, 11, 9}, {200, 201, 199}}, {1, 0}), 1, 1);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.comps, 1);
  EXPECT_EQ(r.pixels, (Pixels{200, 10}));  // each pixel takes the red of its entry
  // The samples alone would not show which way was taken, because weighting {10, 11, 9} and {200,
  // 201, 199} also gives 10 and 200. The absent line shows that the map was accepted as gray
  // although its channels differ slightly.
  EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("converted to gray")));
  EXPECT_THAT(r.out, testing::HasSubstr("making buffer 2 by 1 by 1\n"));
}

TEST(TargaMapped, AGrayMapStaysColourWithoutGrayscale) {
  // A map whose entries are all exact grays does not reduce the picture to one component by
  // itself; grayscale has to be asked for.
  const TargaRead r = read_targa(mapped_picture({{10, 10, 10}, {20, 20, 20}}, {0, 1}));
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.comps, 3);
  EXPECT_EQ(r.pixels, (Pixels{10, 10, 10, 20, 20, 20}));
}

TEST(TargaMapped, IndicesPastTheMapAreBlackWhateverCameBefore) {
  // An earlier picture fills all 256 entries; this one has two, and uses 2 and 255.
  std::vector<std::array<unsigned, 3>> full(256, {200, 100, 50});
  // The colour map is shared between reads, so this first read leaves 200, 100, 50 in every entry.
  // If the next read did not clear what lies past its own two entries, those colours would show up
  // below.
  ASSERT_EQ(read_targa(mapped_picture(full, {0})).status, 0);
  for (const int gray : {0, 1}) {
    const TargaRead r = read_targa(mapped_picture({{9, 8, 7}, {60, 61, 62}}, {0, 2, 255}), gray);
    ASSERT_EQ(r.status, 0);
    // The gray value 8 is the weighted sum 2.69 + 4.70 + 0.80 for {9, 8, 7}, not its red 9: with
    // blue 2 away from red, this map is converted and not taken as gray.
    const Pixels expected = gray ? Pixels{8, 0, 0} : Pixels{9, 8, 7, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(r.pixels, expected);
  }
}

TEST(TargaMapped, ShortDataReadsIndex255) {
  std::vector<std::array<unsigned, 3>> map(256, {1, 2, 3});
  // Only entry 255 differs from the rest, so the second pixel shows that the missing byte was read
  // as index 255 and then looked up like any other.
  map[255] = {30, 40, 50};
  Bytes b = mapped_picture(map, {0, 0});
  // vec() gives access to the bytes themselves, so this shortens the file by its last index.
  b.vec().pop_back();
  const TargaRead r = read_targa(b);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.pixels, (Pixels{1, 2, 3, 30, 40, 50}));
}

// ---------------------------------------------------------------------------
// Damage the reader mends by making something up: the samples and the result as
// above, and one line on standard error for each kind.

Bytes with_data(const TargaHeader& h, const std::vector<std::uint8_t>& data) {
  Bytes b = with_header(h);
  b.append(data);
  return b;
}

TEST(TargaDamage, IsSaidOnceOnStandardErrorForEachKind) {
  std::vector<std::array<unsigned, 3>> full(256, {1, 2, 3});
  Bytes full_map_cut = mapped_picture(full, {0, 0});
  full_map_cut.vec().pop_back();
  Bytes small_map_cut = mapped_picture({{9, 8, 7}, {60, 61, 62}}, {0, 0, 0});
  // Leaves one index of three. The missing two read as 255, which is past the two entries, and so
  // come out black.
  small_map_cut.vec().resize(small_map_cut.vec().size() - 2);
  // A gray run-length picture cut in its last run: 2048 x 1024 in runs of 128.
  std::vector<std::uint8_t> runs;
  // 0xFF is a run of 128, so 16,384 runs make 2,097,152 pixels. The file needs only 32,768 bytes
  // for them, far fewer than pixels, yet well above the 1 in 1000 below which a picture is
  // refused.
  for (int i = 0; i < 2048 * 1024 / 128; ++i) runs.insert(runs.end(), {0xFF, 7});
  // Drops the value byte of the last run but leaves its header, so this is missing pixel data and
  // not a missing packet.
  runs.pop_back();

  struct Case {
    const char* name;
    Bytes file;
    // Empty for an undamaged file. With two kinds of damage the order counts: the early end is
    // reported before the overlong packet.
    std::vector<std::string> lines;  // after "pelmora: NAME: "
  };
  // The numbers follow from the data. 0x84 is a run of 5 where 3 pixels fit, so 2 are left out.
  // 0x85 is a run of 6, 3 too many, with its value byte missing as well. Indices 2, 255 and 7 lie
  // beyond two entries, which makes 3 pixels. Indices made up for missing bytes get no such line
  // of their own, as the short map case shows.
  const Case cases[] = {
      {"whole", with_data({.subtype = 3, .width = 2, .height = 1, .bits = 8}, {1, 2}), {}},
      {"raw gray cut", with_data({.subtype = 3, .width = 4, .height = 1, .bits = 8}, {10, 20}),
       {"the file ends 2 bytes early; the missing pixels are white"}},
      {"raw 24-bit cut by one byte",
       with_data({.subtype = 2, .width = 2, .height = 1, .bits = 24}, {1, 2, 3, 4, 5}),
       {"the file ends 1 byte early; the missing pixels are white"}},
      {"full map cut", full_map_cut, {"the file ends 1 byte early; the missing pixels take colour 255 of the map"}},
      {"short map cut", small_map_cut, {"the file ends 2 bytes early; the missing pixels are black"}},
      {"indices beyond the map", mapped_picture({{9, 8, 7}, {60, 61, 62}}, {0, 2, 255, 1, 7}),
       {"3 pixels have colour indices beyond the 2 entries of the colour map; their colours are made up"}},
      {"run past the picture", with_data(gray_rle(3, 1), {0x84, 9}),
       {"a run-length packet reaches 2 pixels past the end of the picture; they are left out"}},
      {"literal past the picture", with_data(gray_rle(3, 1), {0x03, 1, 2, 3, 4}),
       {"a run-length packet reaches 1 pixel past the end of the picture; they are left out"}},
      {"run-length cut in its last run", with_data(gray_rle(2048, 1024), runs),
       {"the file ends 1 byte early; the missing pixels are white"}},
      {"cut and past the picture", with_data(gray_rle(3, 1), {0x85}),
       {"the file ends 1 byte early; the missing pixels are white",
        "a run-length packet reaches 3 pixels past the end of the picture; they are left out"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Created here and not through read_targa, because the expected lines contain the path.
    TempFile tga{c.file.vec(), "picture.tga"};
    const TargaRead r = read_targa_path(tga.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    std::string err;
    for (const std::string& line : c.lines) err += "pelmora: " + std::string{tga.path()} + ": " + line + "\n";
    // Compared as a whole, so a repeated line or an additional one fails as well as a missing one.
    EXPECT_EQ(r.err, err);
  }
}

// A header that claims far more than the file holds: refused once the data run out,
// before the rows the file never had are touched.
TEST(TargaDamage, MostlyMissingDataAreRefused) {
  // 16000 * 16000 * 3 is 768,000,000, the claimed size that the refusal line prints with
  // separators.
  const TargaHeader bomb{.width = 16000, .height = 16000, .bits = 24};
  TargaHeader rle_bomb = bomb;
  rle_bomb.subtype = 10;
  const TargaHeader wide_gray{.subtype = 3, .width = 2048, .height = 1024, .bits = 8};  // 2 MiB
  struct Case {
    const char* name;
    Bytes file;
    // Counts the bytes after the header as they stand in the file, packet headers included: {0xFF,
    // 1} holds 2.
    const char* held;     // nullptr: read, not refused
    const char* claimed;
    const char* size;     // as the reader's lines give it
  };
  // The limit is tested from both sides: 2097 * 1000 is 2,097,000, below the 2,097,152 claimed,
  // and is refused; 2098 * 1000 is 2,098,000 and is read. The last case holds no pixel bytes at
  // all, but its claim of 1,048,576 bytes is small enough to be read as white.
  const Case cases[] = {
      {"18 bytes", with_header(bomb), "0", "768,000,000", "16000 by 16000 by 3"},
      {"a run without its pixel", with_data(rle_bomb, {0xFF, 1}), "2", "768,000,000", "16000 by 16000 by 3"},
      {"just under 1 in 1000", with_data(wide_gray, std::vector<std::uint8_t>(2097, 5)), "2,097",
       "2,097,152", "2048 by 1024 by 1"},
      {"1 in 1000", with_data(wide_gray, std::vector<std::uint8_t>(2098, 5)), nullptr, "", ""},
      {"a claim of 1 MiB is always read",
       with_header({.subtype = 3, .width = 1024, .height = 1024, .bits = 8}), nullptr, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFile tga{c.file.vec(), "picture.tga"};
    const TargaRead r = read_targa_path(tga.path());
    if (c.held == nullptr) {
      EXPECT_EQ(r.status, 0);
      EXPECT_NE(r.err.find("early; the missing pixels are white"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 5);
    // Differs from a run-length read that loses a packet header, which also returns 5 but keeps
    // its record. Here the buffer line has been printed, yet no picture remains.
    EXPECT_FALSE(r.has_data);
    EXPECT_EQ(r.err, "");  // the word's line says why
    EXPECT_EQ(r.reason, std::string{"the file holds "} + c.held + " bytes of the " + c.claimed +
                            " bytes of pixel data its header claims, less than 1 in 1000; the"
                            " picture is refused");
    EXPECT_EQ(r.out, std::string{"TGA img is "} + c.size + "\nmaking buffer " + c.size +
                         "\nError - exiting from Read TARGA\n");
    EXPECT_TRUE(r.fds_balanced);
  }
}

// An RGB picture may carry a map it does not use. grayscale turns colour-mapped
// pictures gray only, so such a picture keeps its three components.
TEST(TargaMapped, RgbPictureWithAMapIgnoresGrayscale) {
  // Raw and run-length RGB must agree here, since the map stands before the pixel data in both.
  for (const unsigned subtype : {2u, 10u}) {
    Bytes b = with_header({.cmaptype = 1, .subtype = subtype, .maplen = 2, .map_bits = 24,
                           .width = 2, .height = 1, .bits = 24});
    // The entries are pure red and pure green, clearly not gray, so a conversion would be reported
    // if it took place. The map must also be read past, or its bytes would be taken for pixels.
    bgr(b, 255, 0, 0);
    bgr(b, 0, 255, 0);
    if (subtype == 10) rle_literal(b, 2);
    bgr(b, 1, 2, 3);
    bgr(b, 4, 5, 6);
    // Debugging is on so that the absence of the "converted to gray" line means something.
    const TargaRead r = read_targa(b, 1, 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.comps, 3);
    EXPECT_EQ(r.pixels, (Pixels{1, 2, 3, 4, 5, 6}));
    EXPECT_THAT(r.out, testing::HasSubstr("making buffer 2 by 1 by 3\n"));
    EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("converted to gray")));
  }
}

// A grayscale picture with a colour map keeps its own samples; with grayscale on
// the map it carries is still turned gray, and debugging says so.
TEST(TargaMapped, GrayPictureWithAMapKeepsItsOwnSamples) {
  Bytes b = with_header({.cmaptype = 1, .subtype = 3, .maplen = 1, .map_bits = 24, .width = 2,
                         .height = 1, .bits = 8});
  bgr(b, 255, 0, 0);
  // 0 is also a valid index into the one-entry map, while 90 is past it. Looked up, they would not
  // come back as 0 and 90.
  b.u8(0).u8(90);
  for (const int gray : {0, 1}) {
    const TargaRead r = read_targa(b, gray, 1);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.comps, 1);
    EXPECT_EQ(r.pixels, (Pixels{0, 90}));
    if (gray) {
      EXPECT_THAT(r.out, testing::HasSubstr("TGA img is 2 by 1 by 1\n"
                                            "Targa colormap converted to gray\n"
                                            "making buffer 2 by 1 by 1\n"));
      // The first index is the channel, the second the entry. Pure red weighs 76, and after the
      // conversion channels 0 and 2 both hold it. The check has to come before the next read,
      // which loads the map anew.
      EXPECT_EQ(image_color_map.c_map[0][0], 76);  // the shared map is gray now
      EXPECT_EQ(image_color_map.c_map[2][0], 76);
    } else {
      EXPECT_THAT(r.out, testing::HasSubstr("TGA img is 2 by 1 by 1\nmaking buffer 2 by 1 by 1\n"));
      // Without grayscale the entry keeps its full red, even though the picture itself does not
      // use the map.
      EXPECT_EQ(image_color_map.c_map[0][0], 255);
    }
  }
}

// ---------------------------------------------------------------------------
// What debugging adds.

TEST(TargaDebug, NamesTheKindOfPicture) {
  struct Case {
    TargaHeader header;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{.subtype = 10, .width = 1, .height = 1}, {"RLE coded TARGA\n", "1x1 RGB Targa image\n"}},
      {{.subtype = 3, .width = 3, .height = 2, .bits = 8}, {"3x2 grayscale Targa image\n"}},
      {{.cmaptype = 1, .subtype = 9, .maplen = 1, .map_bits = 24, .width = 4, .height = 1,
        .bits = 8},
       {"RLE coded TARGA\n", "4x1 colormapped Targa image\n"}},
  };
  for (const Case& c : cases) {
    Bytes b = with_header(c.header);
    // Zeros serve as whatever each kind needs: map entries, indices, samples, or packet headers,
    // where 0x00 is a literal of one pixel. 64 bytes are more than any of these cases uses, and
    // the surplus does no harm.
    b.repeat(0, 64);
    // The same file is read with debugging off and on, so each line is shown to depend on the
    // switch and not on the picture.
    const TargaRead quiet = read_targa(b, 0, 0);
    const TargaRead loud = read_targa(b, 0, 1);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(loud.status, 0);
    for (const std::string& line : c.lines) {
      EXPECT_THAT(loud.out, testing::HasSubstr(line));
      EXPECT_THAT(quiet.out, testing::Not(testing::HasSubstr(line)));
    }
  }
}

TEST(TargaDebug, RefusedGrayDepthPrintsTheRefusalBeforeTheKind) {
  const TargaRead r = read_targa(with_header({.subtype = 3, .width = 2, .height = 1, .bits = 16}),
                                 0, 1);
  EXPECT_EQ(r.status, 999);
  // The order matters: the depth is rejected first, the kind is still named, and only then does
  // the closing error line appear.
  EXPECT_EQ(r.out,
            "Invalid or unsupported Targa file\n2x1 grayscale Targa image\nError in Targa init\n");
}

// ---------------------------------------------------------------------------
// The whole program: `pelmora 45 pic.tga` writes pic.t45.

TEST(TargaProgram, WritesAJpegForEveryAcceptedKind) {
  struct Kind {
    const char* name;
    TargaHeader header;
    int comps;
  };
  // Raw and run-length forms of each kind, with several of them bottom-up. Sizes are left out
  // because the loop sets 8 x 4 for all.
  const Kind kinds[] = {
      {"m8.tga", {.cmaptype = 1, .subtype = 1, .maplen = 2, .map_bits = 24, .bits = 8}, 3},
      {"m8r.tga", {.cmaptype = 1, .subtype = 9, .maplen = 2, .map_bits = 24, .bits = 8, .flags = 0}, 3},
      {"c15.tga", {.subtype = 2, .bits = 15}, 3},
      {"c16r.tga", {.subtype = 10, .bits = 16, .flags = 0}, 3},
      {"c24.tga", {.subtype = 2, .bits = 24, .flags = 0}, 3},
      {"c32r.tga", {.subtype = 10, .bits = 32}, 3},
      {"g8.tga", {.subtype = 3, .bits = 8}, 1},
      {"g8r.tga", {.subtype = 11, .bits = 8, .flags = 0}, 1},
  };
  TempDir dir;
  std::vector<std::string> words{"45"};
  for (const Kind& k : kinds) {
    TargaHeader h = k.header;
    h.width = 8;
    h.height = 4;
    Bytes b = targa_header(h);
    // Entry 0 is {0, 100, 50} and entry 1 is {200, 100, 50}: plainly coloured, and within a byte
    // for the two entries used.
    for (unsigned i = 0; i < h.maplen; ++i) bgr(b, 200 * i, 100, 50);
    // 15 / 8 would give 1, but a 15-bit pixel is stored in two bytes, so that depth needs its own
    // case.
    const unsigned bytes_per_pixel = h.bits == 15 ? 2 : h.bits / 8;
    for (unsigned i = 0; i < h.width * h.height; ++i) {
      // The run-length types are 9, 10 and 11. Each pixel gets its own literal packet, the
      // simplest stream that is still valid.
      if (h.subtype > 8) rle_literal(b, 1);
      // Mapped pictures alternate between indices 0 and 1 to stay inside their two entries; the
      // others get a pattern that changes with pixel and byte.
      for (unsigned j = 0; j < bytes_per_pixel; ++j) b.u8(h.maplen ? i % 2 : (i * 7 + j) % 256);
    }
    dir.write(k.name, b.vec());
    words.push_back(k.name);
  }
  // All pictures are converted in one run, with the temporary directory passed along so that bare
  // file names are enough.
  const RunResult run = run_pelmora(words, dir.path().string());
  EXPECT_EQ(run.status, 1) << run.out << run.err;
  for (const Kind& k : kinds) {
    std::string out = k.name;
    // Replaces the last two letters of the name: m8.tga becomes m8.t45, where the 45 is the
    // quality given on the command line.
    out.replace(out.size() - 2, 2, "45");
    const DecodedJpeg jpeg = decode_jpeg_for_check(dir.file(out));
    ASSERT_TRUE(jpeg.ok) << out;
    EXPECT_EQ(jpeg.width, 8) << out;
    EXPECT_EQ(jpeg.height, 4) << out;
    // Mapped and RGB kinds must arrive as three components and the gray ones as one, showing that
    // the reader's component count reaches the written JPEG.
    EXPECT_EQ(jpeg.components, k.comps) << out;
  }
}

}  // namespace
