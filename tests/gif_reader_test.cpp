// The GIF reader, on fixtures made by the test suite's own LZW encoder.
#include "io/gif_reader.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "tests/support/capture.h"
#include "tests/support/gif_builder.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/reader_run.h"
#include "tests/support/temp_dir.h"

namespace {

using gif::Rgb;
using Pixels = std::vector<unsigned>;

using GifRead = ReaderRun;

// Gives the status, the text of both output streams and the picture record of one read as a single
// value. The path may name a file that does not exist, as in MissingFileCannotBeOpened.
GifRead read_gif_file(const char* path) { return run_reader(read_GIF_file, path); }

// Puts the bytes in a temporary file, because the reader takes a path and not memory. The file is
// a named local so that it lasts until the read is over. The caller never learns its name, so a
// test whose expected message holds the path makes its own TempFile and calls read_gif_file.
GifRead read_gif(const std::vector<std::uint8_t>& bytes) {
  TempFile file{bytes, "picture.gif"};
  return read_gif_file(file.path());
}

// Sixteen colours that are far from gray.
std::vector<Rgb> colour_palette(std::size_t n = 16) {
  // The products wrap at 256 to stay within a byte: entry 0 is {0, 255, 0} and entry 1 is {37,
  // 244, 71}. Entry 0 alone is enough to keep a palette from counting as gray, so these pictures
  // give three components unless gray_scale is set.
  std::vector<Rgb> p;
  for (std::size_t i = 0; i < n; ++i)
    p.push_back({static_cast<std::uint8_t>(i * 37 % 256), static_cast<std::uint8_t>(255 - i * 11 % 256),
                 static_cast<std::uint8_t>(i * 71 % 256)});
  return p;
}

// A picture whose rows all differ, so a misplaced row shows.
Pixels pattern(int width, int height, unsigned colours) {
  // Row y starts at 7y and steps by 3 + y, modulo colours. With 16 colours row 0 begins 0, 3, 6
  // and row 1 begins 7, 11, 15.
  Pixels p;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.push_back(static_cast<unsigned>(y * 7 + x * 3 + x * y) % colours);
  return p;
}

// Pixels with few repeats, from a linear congruential generator with a fixed seed, so a failing
// case fails the same way on the next run.
Pixels noise(std::size_t n, unsigned colours, std::uint32_t seed = 1) {
  Pixels p;
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned product wraps modulo 2^32, which is well defined. The index comes from the
    // upper half because the low bits of such a generator repeat after short periods. Seed 1
    // becomes 1103527590, its upper half is 16838, and with 16 colours the first pixel is 6.
    seed = seed * 1103515245u + 12345u;
    p.push_back((seed >> 16) % colours);
  }
  return p;
}

// The samples the reader must give for palette indices.
std::vector<unsigned char> expected_samples(const Pixels& pixels, const std::vector<Rgb>& palette,
                                            int comps) {
  std::vector<unsigned char> out;
  for (unsigned index : pixels) {
    // The same wrap the reader applies to indices. Nothing checks the result against the palette's
    // length, so the palette needs an entry for each wrapped index; tests with indices beyond
    // their table write their samples out by hand.
    const Rgb c = palette[index % 256];
    // With one component the red entry is the sample, which is right for palettes that are already
    // gray but not for colours converted under gray_scale.
    out.push_back(c.r);
    if (comps == 3) {
      out.push_back(c.g);
      out.push_back(c.b);
    }
  }
  return out;
}

// Settings every test starts from; restored afterwards.
struct QuietDefaults {
  // The old values come back when the object goes out of scope, so a test must hold it in a named
  // local. A test that needs another value declares its own ScopedGlobal after it; locals are
  // destroyed in reverse order, so that one is undone first.
  ScopedGlobal<int> gray{gray_scale, 0};
  ScopedGlobal<int> debug{debugging, 0};
};

// Width and height differ so that swapping them would show. The empty output also proves that an
// ordinary read prints nothing while debugging is 0.
TEST(GifReader, ColourPaletteGivesRgbSamples) {
  QuietDefaults defaults;
  const auto palette = colour_palette();
  const Pixels pixels = pattern(7, 5, 16);
  const GifRead r = read_gif(gif::picture(7, 5, pixels, palette, 4).bytes());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.width, 7);
  EXPECT_EQ(r.height, 5);
  EXPECT_EQ(r.comps, 3);
  EXPECT_EQ(r.pixels, expected_samples(pixels, palette, 3));
}

// The expected samples agree with the usual luma weights 0.299, 0.587 and 0.114, rounded to the
// nearest value: green gives 0.587 * 255 = 149.7 and so 150, where cutting off the fraction would
// give 149. The pixels 0, 1, 2, 3, 3, 2 thus become 76, 150, 29, 255, 255, 29.
TEST(GifReader, GrayscaleSettingConvertsThePalette) {
  QuietDefaults defaults;
  ScopedGlobal<int> gray{gray_scale, 1};
  const std::vector<Rgb> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const Pixels pixels = {0, 1, 2, 3, 3, 2};
  const GifRead r = read_gif(gif::picture(3, 2, pixels, palette, 2).bytes());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.comps, 1);
  EXPECT_EQ(r.pixels, (std::vector<unsigned char>{76, 150, 29, 255, 255, 29}));
}

// The tolerance is measured from red: in {10, 11, 9} green and blue lie 2 apart, yet each is
// within 1 of red, so the entry still counts as gray.
TEST(GifReader, PaletteGrayWithinOneGivesOneComponentOfTheRedEntries) {
  QuietDefaults defaults;
  const std::vector<Rgb> gray_ish = {{10, 11, 9}, {200, 201, 199}, {10, 9, 11}, {0, 0, 0}};
  const GifRead gray = read_gif(gif::picture(2, 2, {0, 1, 2, 3}, gray_ish, 2).bytes());
  ASSERT_EQ(gray.status, 0);
  EXPECT_EQ(gray.comps, 1);
  EXPECT_EQ(gray.pixels, (std::vector<unsigned char>{10, 200, 10, 0}));

  // One entry is enough to make the whole picture colour: in {10, 12, 10} green is 2 away from
  // red, while the other three entries would pass as gray.
  const std::vector<Rgb> off_by_two = {{10, 11, 9}, {10, 12, 10}, {0, 0, 0}, {0, 0, 0}};
  const GifRead colour = read_gif(gif::picture(2, 2, {0, 1, 2, 3}, off_by_two, 2).bytes());
  ASSERT_EQ(colour.status, 0);
  EXPECT_EQ(colour.comps, 3);
}

// The whole text is compared, so the order of the steps, the trailing spaces and the single \r
// count too. The palette turns gray before the buffer is made, hence 3 * 2 * 1 = 6 bytes and not
// 18.
TEST(GifReader, DebugMessagesDescribeTheRead) {
  QuietDefaults defaults;
  ScopedGlobal<int> debug{debugging, 1};
  ScopedGlobal<int> gray{gray_scale, 1};
  gif::File f = gif::picture(3, 2, pattern(3, 2, 4), colour_palette(4), 2);
  // A second table of another length, so the messages show which one is in use: 4 colours are read
  // first, but the summary line reports 8.
  f.local = colour_palette(8);
  const GifRead r = read_gif(f.bytes());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "reading global GIF color map of 4 colors\n"
            "reading local GIF color map of 8 colors\n"
            "GIF 3 * 2, color comps 3, 8 colors\n"
            "GIF converted to gray\n"
            "making a buffer 3 * 2 * 1\r\n"
            "make-buf setting \n"
            "about to malloc 6\n"
            "reading GIF 3, 2 \n");
}

// Looks for the one line that differs from a plain read; the test above pins the rest of the debug
// text.
TEST(GifReader, InterlacedDebugMessage) {
  QuietDefaults defaults;
  ScopedGlobal<int> debug{debugging, 1};
  const GifRead r = read_gif(gif::picture(2, 3, pattern(2, 3, 4), colour_palette(4), 2, true).bytes());
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("reading interlaced GIF 2, 3 \n"), std::string::npos) << r.out;
}

// Heights 1 to 17 cover every pass being empty or short.
class GifInterlace : public testing::TestWithParam<int> {};

// The plain read is checked against the known samples before the two are compared, so a mistake
// that both reads share cannot pass as agreement.
TEST_P(GifInterlace, GivesTheSameRecordAsThePlainFile) {
  QuietDefaults defaults;
  const int height = GetParam();
  const auto palette = colour_palette();
  const Pixels pixels = pattern(5, height, 16);
  const GifRead plain = read_gif(gif::picture(5, height, pixels, palette, 4, false).bytes());
  const GifRead interlaced = read_gif(gif::picture(5, height, pixels, palette, 4, true).bytes());
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(interlaced.status, 0) << interlaced.out;
  EXPECT_EQ(plain.pixels, expected_samples(pixels, palette, 3));
  EXPECT_EQ(interlaced.pixels, plain.pixels);
}

// The end of Range is not part of it, so 18 stops the heights at 17.
INSTANTIATE_TEST_SUITE_P(Heights, GifInterlace, testing::Range(1, 18));

// Bypasses the builder's own row order: the flag says interlaced, but the data is encoded here in
// file order. A mistake made alike by builder and reader would slip through GifInterlace and be
// caught here.
TEST(GifReader, InterlacedRowsOfHeight16LandInPassOrder) {
  QuietDefaults defaults;
  // Row i of the file holds the value i; the display rows it must reach:
  const int display[16] = {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15};
  std::vector<Rgb> gray;
  // Gray value v at index v makes a sample equal to its index, and with one component and a width
  // of 1 the sample's position is its display row.
  for (unsigned v = 0; v < 16; ++v) gray.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
  gif::File f = gif::picture(1, 16, {}, gray, 4, true);
  Pixels stored;
  for (unsigned i = 0; i < 16; ++i) stored.push_back(i);
  f.data = gif::sub_blocks(gif::lzw_encode(stored, 4));
  const GifRead r = read_gif(f.bytes());
  ASSERT_EQ(r.status, 0);
  // File row 2 opens the second pass and must land on display row 4, so pixels[4] must be 2.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(r.pixels[static_cast<std::size_t>(display[i])], i);
}

// Encoder variants that must all decode to the same picture.
struct StreamCase {
  const char* name;
  // Bits of a raw pixel value. The clear code is 2^code_size, the end code follows it, and codes
  // start one bit wider than this.
  int code_size;
  // Must be a multiple of 100, the fixed width in GifStream; a remainder would be encoded but have
  // no row in the picture.
  std::size_t pixels;
  // Indices run from 0 to colours - 1, so this may not exceed 2^code_size.
  unsigned colours;
  gif::LzwOptions options;
  std::size_t block;  // sub-block length
};

// GoogleTest finds this overload by argument type, so it must stay in the namespace of StreamCase.
// Failures then show the case's name rather than its raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class GifStream : public testing::TestWithParam<StreamCase> {};

TEST_P(GifStream, DecodesToTheEncodedPixels) {
  QuietDefaults defaults;
  const StreamCase& c = GetParam();
  const int width = 100;
  const int height = static_cast<int>(c.pixels / width);
  const Pixels pixels = noise(c.pixels, c.colours);
  std::vector<Rgb> palette;
  // Red equals the index, so any wrong index changes a sample. Entry 0 is {0, 85, 255}, far from
  // gray, which fixes the result at three components.
  for (unsigned i = 0; i < 256; ++i)
    palette.push_back({std::uint8_t(i), std::uint8_t(i ^ 0x55), std::uint8_t(255 - i)});
  gif::File f = gif::picture(width, height, {}, palette, c.code_size);
  // A size field of 7 means 2^(7 + 1) = 256 table entries, the full palette, whatever code size
  // the case uses.
  f.global_bits = 7;
  f.data = gif::sub_blocks(gif::lzw_encode(pixels, c.code_size, c.options), c.block);
  const GifRead r = read_gif(f.bytes());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.pixels, expected_samples(pixels, palette, 3));
}

// The decoder must then have its table ready before the first code, without a clear code to set it
// up.
gif::LzwOptions without_leading_clear() {
  gif::LzwOptions o;
  o.leading_clear = false;
  return o;
}
gif::LzwOptions clears_at(std::set<std::size_t> at) {
  gif::LzwOptions o;
  o.clear_before = std::move(at);
  return o;
}
// Used for a stream whose data stops early, so that the decoder meets the terminator and not an
// end code.
gif::LzwOptions without_end_code() {
  gif::LzwOptions o;
  o.end_code = false;
  return o;
}
gif::LzwOptions clear_when_full() {
  gif::LzwOptions o;
  o.clear_when_full = true;
  return o;
}

// Between them the cases vary how codes fall across sub-blocks, when the table is cleared and what
// happens once it is full. With code size 11 the codes are 12 bits wide from the first one on. The
// case name becomes part of the test name, so it may hold letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, GifStream, testing::Values(
    StreamCase{"leading_clear", 4, 1000, 16, {}, 255},
    StreamCase{"no_leading_clear", 4, 1000, 16, without_leading_clear(), 255},
    StreamCase{"clears_mid_stream", 4, 1000, 16, clears_at({1, 37, 500, 501}), 255},
    StreamCase{"code_size_2", 2, 3000, 4, {}, 255},
    StreamCase{"code_size_8", 8, 3000, 256, {}, 255},
    // Codes of 9 to 12 bits in 1-byte sub-blocks: a code spans two or three blocks.
    StreamCase{"one_byte_sub_blocks", 8, 20000, 256, {}, 1},
    StreamCase{"two_byte_sub_blocks_12_bit_codes", 11, 2000, 256, {}, 2},
    StreamCase{"one_byte_sub_blocks_3_bit_codes", 2, 2000, 4, {}, 1},
    // The table fills to 4096 and the stream goes on in 12-bit codes.
    StreamCase{"table_full_then_more_codes", 8, 40000, 256, {}, 255},
    StreamCase{"table_full_code_size_2", 2, 60000, 4, {}, 255},
    StreamCase{"clear_when_table_full", 8, 40000, 256, clear_when_full(), 255},
    StreamCase{"table_full_in_one_byte_sub_blocks", 8, 40000, 256, {}, 1}),
  [](const testing::TestParamInfo<StreamCase>& p) { return std::string{p.param.name}; });

TEST(GifReader, IndicesAreTakenModulo256) {
  QuietDefaults defaults;
  // With code size 11 a raw code can be any of 2048 values.
  const Pixels pixels = {300, 44, 2047, 255, 256, 0};
  const auto palette = colour_palette(256);
  gif::File f = gif::picture(3, 2, pixels, palette, 11);
  const GifRead r = read_gif(f.bytes());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.pixels, expected_samples(pixels, palette, 3));
  // Samples 0 and 3 are the red values of the first two pixels, as a pixel takes three samples.
  EXPECT_EQ(r.pixels[0], r.pixels[3]);  // 300 and 44 are the same colour
}

// Writes codes of the given widths, least significant bit first.
std::vector<std::uint8_t> codes(const std::vector<std::pair<unsigned, int>>& list) {
  gif::BitWriter bits;
  // The width is the caller's business: nothing here follows the decoder's table, so a list must
  // widen its codes exactly where the decoder does, or the codes after that point are read
  // shifted.
  for (auto [code, width] : list) bits.put(code, width);
  return bits.finish();
}

TEST(GifReader, CodeEqualToNextFreeSlotIsThePreviousStringPlusItsFirstByte) {
  QuietDefaults defaults;
  // Code size 2: clear 4, end 5. After 1 and 2 slot 6 holds "1 2"; the next
  // code, 7, is the slot about to be defined: "2" plus its own first byte.
  gif::File f = gif::picture(6, 1, {}, colour_palette(4), 2);
  // Code 7 gives "2 2" and fills slot 7. The next free slot is 8, which needs four bits, so the
  // last two codes are 4 wide. Code 6 then gives "1 2", and the six pixels are 1, 2, 2, 2, 1, 2.
  f.data = gif::sub_blocks(codes({{4, 3}, {1, 3}, {2, 3}, {7, 3}, {6, 4}, {5, 4}}));
  const GifRead r = read_gif(f.bytes());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.pixels, expected_samples({1, 2, 2, 2, 1, 2}, colour_palette(4), 3));
}

TEST(GifReader, LongestExpansionChainAndTwelveBitCodesAfterAFullTable) {
  QuietDefaults defaults;
  // A run of one colour sends 0, 6, 7, ..., 4095: each code is the slot being
  // defined, one byte longer than the last, until slot 4095 holds 4091 bytes.
  // Then 4095 twice more with the table full, then raw 3s as 12-bit codes.
  std::vector<std::pair<unsigned, int>> list = {{4, 3}, {0, 3}};
  // Counts the zeros the codes stand for, starting with the single raw 0 after the clear code.
  std::size_t zeros = 1;
  // Code 6 stands for 2 zeros and code 4095 for 4091, so a code adds code - 4. After the loop the
  // count is 1 + (2 + 3 + ... + 4091) = 8370186.
  for (unsigned code = 6; code < 4096; ++code) {
    int width = 0;  // the bit length of the decoder's next free slot, which is the code
    while ((1u << width) <= code) ++width;
    list.push_back({code, std::min(width, 12)});
    zeros += code - 4;
  }
  list.push_back({4095, 12});
  list.push_back({4095, 12});
  zeros += 2 * 4091;
  // Fills up the last row, so that the picture has a whole number of rows. The zeros are now
  // 8378368, which leaves 2048 in the last row; 2048 threes complete it and the height is 2046. If
  // the zeros ended on a row's edge, this would give one full row of threes, never none.
  const std::size_t threes = 4096 - zeros % 4096;
  for (std::size_t i = 0; i < threes; ++i) list.push_back({3, 12});
  list.push_back({5, 12});
  const std::vector<Rgb> gray = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}};
  gif::File f = gif::picture(4096, static_cast<int>((zeros + threes) / 4096), {}, gray, 2);
  f.data = gif::sub_blocks(codes(list));
  const GifRead r = read_gif(f.bytes());
  // The output is shortened so that a failure does not flood the log.
  ASSERT_EQ(r.status, 0) << r.out.substr(0, 200);
  ASSERT_EQ(r.comps, 1);
  // Must hold before the iterator below is formed, since that steps past the zeros without a check
  // of its own.
  ASSERT_EQ(r.pixels.size(), zeros + threes);
  const auto first_three = r.pixels.begin() + static_cast<std::ptrdiff_t>(zeros);
  EXPECT_TRUE(std::all_of(r.pixels.begin(), first_three, [](unsigned char s) { return s == 0; }));
  EXPECT_TRUE(std::all_of(first_three, r.pixels.end(), [](unsigned char s) { return s == 3; }));
}

TEST(GifReader, ExtensionsAndStrayBytesBeforeTheImageAreReportedAndSkipped) {
  QuietDefaults defaults;
  // The 300 bytes of the 0xFE block exceed the 255 a sub-block can hold, so skipping must follow
  // the chain of sub-blocks; an 'x' left over would be reported as a bogus character. The 0xFF
  // block is the opposite case, with no data at all.
  gif::File f = gif::picture(2, 2, {0, 1, 2, 3}, colour_palette(4), 2);
  for (const auto& part :
       {gif::extension(0xF9, {0, 0, 0, 0}), gif::extension(0xFE, std::vector<std::uint8_t>(300, 'x')),
        std::vector<std::uint8_t>{0x0A}, gif::extension(0xFF, {}),
        gif::extension(0x01, {1, 2, 3})})
    f.before_image.insert(f.before_image.end(), part.begin(), part.end());
  const GifRead r = read_gif(f.bytes());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Ignoring GIF extension block of type 0xf9\n"
            "Ignoring GIF extension block of type 0xfe\n"
            "Bogus input char 0x0a, ignoring\n"
            "Ignoring GIF extension block of type 0xff\n"
            "Ignoring GIF extension block of type 0x01\n");
  EXPECT_EQ(r.pixels, expected_samples({0, 1, 2, 3}, colour_palette(4), 3));
}

TEST(GifReader, LocalTableReplacesTheGlobalOne) {
  QuietDefaults defaults;
  // A gray table, so that using it by mistake would show in the number of components as well as in
  // the samples.
  const std::vector<Rgb> gray_global = {{0, 0, 0}, {50, 50, 50}, {100, 100, 100}, {150, 150, 150}};
  const auto local = colour_palette(4);
  gif::File f = gif::picture(2, 2, {3, 2, 1, 0}, gray_global, 2);
  f.local = local;
  const GifRead r = read_gif(f.bytes());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.comps, 3);  // the gray global table no longer counts
  EXPECT_EQ(r.pixels, expected_samples({3, 2, 1, 0}, local, 3));
}

// Every picture reads as if it were the first of the run: a GIF without any colour
// table, or with indices beyond its table, gets black there, never the colours an
// earlier picture left in the shared map.
TEST(GifReader, NoColoursAreLeftFromAnEarlierPicture) {
  QuietDefaults defaults;
  const std::vector<Rgb> earlier(256, Rgb{200, 100, 50});
  // 256 entries fill the whole shared map, so a leftover would show at any index.
  ASSERT_EQ(read_gif(gif::picture(2, 2, {0, 1, 2, 3}, earlier, 8).bytes()).status, 0);

  gif::File without_table = gif::picture(2, 2, {0, 1, 2, 3}, {}, 2);
  without_table.screen_bits_without_table = 1;  // map_size 4
  const GifRead r = read_gif(without_table.bytes());
  ASSERT_EQ(r.status, 0);
  // An all-black map counts as gray, hence one component.
  EXPECT_EQ(r.comps, 1);
  EXPECT_EQ(r.pixels, (std::vector<unsigned char>{0, 0, 0, 0}));
  // The map is a global that the next read overwrites, so it is checked before the other pictures
  // are read.
  EXPECT_EQ(image_color_map.map_size, 4);

  // Fills the map once more, because the read in between has replaced the colours.
  ASSERT_EQ(read_gif(gif::picture(2, 2, {0, 1, 2, 3}, earlier, 8).bytes()).status, 0);
  // Two entries (red, blue); indices 2 and 3 lie beyond them.
  const GifRead beyond = read_gif(gif::picture(2, 2, {0, 1, 2, 3}, {{255, 0, 0}, {0, 0, 255}}, 2).bytes());
  ASSERT_EQ(beyond.status, 0);
  EXPECT_EQ(beyond.pixels, (std::vector<unsigned char>{255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0}));
}

// What was made up is said once, on standard error; the samples stay as above.
TEST(GifReader, MadeUpColoursAreSaidOnceOnStandardError) {
  QuietDefaults defaults;
  struct Case {
    const char* name;
    gif::File file;
    std::string err;
  };
  // Kept outside the list because its size field must be set after the file is built.
  gif::File without_table = gif::picture(2, 2, {0, 1, 2, 3}, {}, 2);
  without_table.screen_bits_without_table = 1;
  // In "beyond" the table has entries 0 and 1, so of the indices 0, 1, 2, 3, 3, 1 the three pixels
  // 2, 3, 3 are counted, the repeated index twice.
  const std::vector<Case> cases = {
      {"whole table", gif::picture(2, 2, {0, 1, 2, 3}, colour_palette(4), 2), ""},
      {"beyond", gif::picture(3, 2, {0, 1, 2, 3, 3, 1}, {{255, 0, 0}, {0, 0, 255}}, 2),
       "3 pixels have colour indices beyond the 2 entries of the colour map; their colours are "
       "made up"},
      {"no table", without_table,
       "the file has no colour table; the colours of its pixels are made up"},
  };
  for (const Case& c : cases) {
    const TempFile file{c.file.bytes(), "picture.gif"};
    const GifRead r = read_gif_file(file.path());
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    // An empty err stands for complete silence, without even the prefix that otherwise names the
    // program and the file.
    EXPECT_EQ(r.err, c.err.empty() ? "" : "pelmora: " + std::string{file.path()} + ": " + c.err + "\n")
        << c.name;
  }
}

// Junk between the blocks: the first ten notices as they stand, then one line with
// how many more there were; the picture behind the junk reads as without it.
TEST(GifReader, RepeatedNoticesAreShownTenTimesThenSummedUp) {
  QuietDefaults defaults;
  std::string ten_bogus;
  for (int i = 0; i < 10; ++i) ten_bogus += "Bogus input char 0x07, ignoring\n";

  gif::File junk_first = gif::picture(2, 2, {0, 1, 2, 3}, colour_palette(4), 2);
  // Ten of the 5000 bytes get their own line, which leaves 4990 for the summary.
  junk_first.before_image.assign(5000, 0x07);
  const GifRead r = read_gif(junk_first.bytes());
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ten_bogus + "Bogus input chars: 4990 more ignored\n");
  EXPECT_EQ(r.pixels, expected_samples({0, 1, 2, 3}, colour_palette(4), 3));

  // A header and nothing but junk after it (the file ends among the blocks).
  std::vector<std::uint8_t> header_then_junk = gif::picture(1, 1, {}, {}, 2).bytes();
  // 6 signature bytes and 7 of the screen descriptor. The file has no global table, so the reader
  // goes from here straight to looking for blocks.
  header_then_junk.resize(13);
  header_then_junk.insert(header_then_junk.end(), 100000, 0x07);
  const GifRead junk = read_gif(header_then_junk);
  EXPECT_EQ(junk.status, 5);
  // The summary must come before the error text, so the count is not lost when the read fails.
  EXPECT_EQ(junk.out, ten_bogus + "Bogus input chars: 99990 more ignored\n" +
                          "Premature EOF in GIF file\nError - exiting from ReadGif");

  gif::File extensions = gif::picture(2, 2, {0, 1, 2, 3}, colour_palette(4), 2);
  // Two beyond the limit of ten. Extensions have a summary line with wording of their own.
  for (int i = 0; i < 12; ++i) {
    const auto e = gif::extension(0xFE, {'x'});
    extensions.before_image.insert(extensions.before_image.end(), e.begin(), e.end());
  }
  std::string ten_extensions;
  for (int i = 0; i < 10; ++i) ten_extensions += "Ignoring GIF extension block of type 0xfe\n";
  EXPECT_EQ(read_gif(extensions.bytes()).out, ten_extensions + "GIF extension blocks: 2 more ignored\n");

  // The count starts afresh for every picture.
  EXPECT_EQ(read_gif(junk_first.bytes()).out, ten_bogus + "Bogus input chars: 4990 more ignored\n");
}

// The total includes "." and ".." and the descriptor opendir itself uses, so it means nothing
// alone; compare two calls. Where /proc/self/fd cannot be opened both calls give 0 and the
// comparison holds without checking anything.
int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

// A file cut or changed at one place, with the status and the exact
// standard output it must give.
struct FailCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // Among the cases, 5 goes with output that ends in the "exiting" text, 999 with a refusal that
  // has just its own message, and 3 with the allocation messages. Files that merely draw a warning
  // still give 0.
  int status;
  std::string out;
  bool keeps_pixels;  // the record holds the rows made before the failure
};

void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class GifFailure : public testing::TestWithParam<FailCase> {};

TEST_P(GifFailure, ReturnsItsCodeAndMessages) {
  QuietDefaults defaults;
  const FailCase& c = GetParam();
  // Taken before the temporary file is made and compared after it is gone, so a difference can
  // come just from the read.
  const int before = open_descriptors();
  const GifRead r = read_gif(c.bytes);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.has_data, c.keeps_pixels);
  EXPECT_EQ(open_descriptors(), before);  // the file is closed on every path
}

const std::vector<Rgb> four = colour_palette(4);

std::vector<std::uint8_t> small_gif() { return gif::picture(4, 3, pattern(4, 3, 4), four, 2).bytes(); }

// Takes a copy, so the caller's bytes stay whole. keep must not exceed the length, or resize would
// pad with zeros instead of cutting.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// Overwrites in place and keeps the length. There is no bounds check: at plus the length of with
// must lie within bytes.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> bytes, std::size_t at,
                                  std::vector<std::uint8_t> with) {
  std::copy(with.begin(), with.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
  return bytes;
}

// small_gif(): 6 signature, 7 screen, 12 table, 10 image descriptor, 1 code size, data.
constexpr std::size_t data_at = 6 + 7 + 12 + 10 + 1;

// Returns the file before it is turned into bytes, so the helpers below can change single fields
// of the picture small_gif() holds.
gif::File four_by_three() { return gif::picture(4, 3, pattern(4, 3, 4), four, 2); }

// The data goes in as given, so callers supply the sub-block lengths and the terminator
// themselves; {0} is a terminator and nothing else.
std::vector<std::uint8_t> with_data(const std::vector<std::uint8_t>& data, int width = 4, int height = 3) {
  gif::File f = four_by_three();
  f.width = width;
  f.height = height;
  f.data = data;
  return f.bytes();
}

// Changes what the headers claim and not the data. The cases built with it fail before a pixel is
// decoded, so the mismatch does not matter.
std::vector<std::uint8_t> sized(int width, int height, int code_size = 2) {
  gif::File f = four_by_three();
  f.width = width;
  f.height = height;
  f.code_size = code_size;
  return f.bytes();
}

// 9-bit codes in 1-byte sub-blocks, cut after 3 bytes: the terminator comes
// after 6 bits of the third code.
std::vector<std::uint8_t> split_code_then_terminator() {
  gif::File f = four_by_three();
  f.code_size = 8;
  // The cut is made on the code bytes before they are split up, so the sub-blocks are well formed
  // and just the third code is incomplete.
  f.data = gif::sub_blocks(cut(gif::lzw_encode(pattern(4, 3, 4), 8), 3), 1);
  return f.bytes();
}

// Has no line end, because the reader prints none after it.
const std::string exiting = "Error - exiting from ReadGif";

// The offsets follow the layout of small_gif(): 3 is the version, 12 the aspect byte, 13 to 24 the
// colour table, 25 the first block introducer, 25 to 34 the image descriptor and 35 the code size.
// The aspect is (byte + 15) / 64, so 49 gives 1 and 17 gives one half. Pixels are kept from the
// point where the code size has been accepted and the buffer made, which is why cuts from data_at
// on expect true.
INSTANTIATE_TEST_SUITE_P(Cases, GifFailure, testing::Values(
    FailCase{"valid", small_gif(), 0, "", true},
    FailCase{"empty", {}, 999, "Not a GIF file\n", false},
    FailCase{"five_bytes", cut(small_gif(), 5), 999, "Not a GIF file\n", false},
    FailCase{"no_signature", patched(small_gif(), 0, {'J'}), 999, "Not a GIF file\n", false},
    FailCase{"other_version_reads_on", patched(small_gif(), 3, {'9', '0', 'b'}), 0,
             "Warning: unexpected GIF version number '90b'\n", true},
    FailCase{"nonsquare_pixels_read_on", patched(small_gif(), 12, {17}), 0,
             "Warning: nonsquare pixels in GIF\n", true},
    FailCase{"aspect_49_is_square", patched(small_gif(), 12, {49}), 0, "", true},
    FailCase{"short_screen_descriptor", cut(small_gif(), 12), 999, "Premature EOF in GIF file\n", false},
    FailCase{"cut_in_global_table", cut(small_gif(), 20), 5,
             "Premature EOF in GIF file\n" + exiting, false},
    FailCase{"cut_before_introducer", cut(small_gif(), 25), 5,
             "Premature EOF in GIF file\n" + exiting, false},
    FailCase{"trailer_before_image", patched(small_gif(), 25, {0x3B}), 999, "No images in GIF file\n", false},
    FailCase{"cut_in_extension", cut(patched(small_gif(), 25, {0x21, 0xFE, 0x05, 'a'}), 29), 5,
             "Ignoring GIF extension block of type 0xfe\nPremature EOF in GIF file\n" + exiting, false},
    FailCase{"short_image_descriptor", cut(small_gif(), 30), 999, "Premature EOF in GIF file\n", false},
    FailCase{"cut_before_code_size", cut(small_gif(), data_at - 1), 5,
             "Premature EOF in GIF file\n" + exiting, false},
    FailCase{"code_size_1", sized(4, 3, 1), 999, "Bogus GIF codesize 1\n", false},
    FailCase{"code_size_12", sized(4, 3, 12), 999, "Bogus GIF codesize 12\n", false},
    FailCase{"code_size_0", sized(4, 3, 0), 999, "Bogus GIF codesize 0\n", false},
    FailCase{"code_size_255", sized(4, 3, 255), 999, "Bogus GIF codesize 255\n", false},
    FailCase{"width_0", sized(0, 3), 3, "Error 2 allocating memory for GIF\n", false},
    FailCase{"height_0", sized(4, 0), 3, "Error 2 allocating memory for GIF\n", false},
    // 65535 x 65535 x 3 does not fit a signed 32-bit count: refused, never allocated short.
    FailCase{"huge_size", sized(65535, 65535), 3, "Error 3 allocating memory for GIF\n", false},
    FailCase{"cut_in_data_length", cut(small_gif(), data_at), 5,
             "Premature EOF in GIF file\n" + exiting, true},
    FailCase{"cut_in_data_block", cut(small_gif(), data_at + 2), 5,
             "Premature EOF in GIF file\n" + exiting, true},
    // Terminator before the last pixel: first the decoder runs dry, then the end.
    FailCase{"terminator_too_early",
             with_data(gif::sub_blocks(cut(gif::lzw_encode(pattern(4, 3, 4), 2, without_end_code()), 2))),
             5, "Ran out of GIF bits\nPremature end of GIF image\n" + exiting, true},
    FailCase{"terminator_inside_a_split_code", split_code_then_terminator(), 5,
             "Ran out of GIF bits\nPremature end of GIF image\n" + exiting, true},
    // The end code before the last pixel; the rest of the blocks are skipped.
    FailCase{"end_code_too_early", with_data(gif::sub_blocks(gif::lzw_encode({0, 1, 2}, 2))), 5,
             "Premature end of GIF image\n" + exiting, true},
    FailCase{"end_code_too_early_then_cut",
             cut(with_data(gif::sub_blocks(gif::lzw_encode({0, 1, 2}, 2), 1)), data_at + 4), 5,
             "Premature EOF in GIF file\n" + exiting, true},
    // The end as the first code after a clear code is no raw byte.
    FailCase{"no_data_at_all", with_data({0}), 5, "Ran out of GIF bits\nCorrupt data in GIF file\n" + exiting,
             true},
    FailCase{"end_code_first", with_data(gif::sub_blocks(codes({{5, 3}}))), 5,
             "Corrupt data in GIF file\n" + exiting, true},
    FailCase{"end_code_after_clear", with_data(gif::sub_blocks(codes({{4, 3}, {0, 3}, {4, 3}, {5, 3}}))), 5,
             "Corrupt data in GIF file\n" + exiting, true},
    FailCase{"table_code_after_clear", with_data(gif::sub_blocks(codes({{4, 3}, {6, 3}}))), 5,
             "Corrupt data in GIF file\n" + exiting, true},
    FailCase{"code_beyond_the_table", with_data(gif::sub_blocks(codes({{1, 3}, {7, 3}}))), 5,
             "Corrupt data in GIF file\n" + exiting, true},
    FailCase{"only_clear_codes_then_eof", cut(with_data(std::vector<std::uint8_t>{3, 0x24, 0x49, 0x92}), data_at + 4),
             5, "Premature EOF in GIF file\n" + exiting, true}),
  [](const testing::TestParamInfo<FailCase>& p) { return std::string{p.param.name}; });

TEST(GifReader, AFailedReadKeepsTheRowsDecodedSoFar) {
  QuietDefaults defaults;
  const Pixels pixels = {0, 1, 2, 3, 1, 2};
  // The end code comes after 6 of the 12 pixels, in the middle of the second row.
  const GifRead r = read_gif(with_data(gif::sub_blocks(gif::lzw_encode(pixels, 2)), 4, 3));
  ASSERT_EQ(r.status, 5);
  // The record keeps its full size of 4 * 3 * 3 = 36 samples. The 6 decoded pixels fill the first
  // 18, part of a row included, and the other 18 must be 255.
  ASSERT_EQ(r.pixels.size(), 36u);
  const auto decoded = expected_samples(pixels, four, 3);
  EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), r.pixels.begin()));
  EXPECT_TRUE(std::all_of(r.pixels.begin() + 18, r.pixels.end(), [](unsigned char s) { return s == 255; }));
}

TEST(GifReader, WithoutDecoderTablesTheReadFailsLikeAFailedAllocation) {
  QuietDefaults defaults;
  // Forces the path for missing tables, which cannot be reached through the contents of a file.
  // The result must match that of a picture too large to allocate, with no record and the file
  // closed.
  ScopedGlobal<bool> no_tables{gif_tables_unavailable, true};
  const int before = open_descriptors();
  const GifRead r = read_gif(small_gif());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "Error 3 allocating memory for GIF\n");
  EXPECT_FALSE(r.has_data);
  EXPECT_EQ(open_descriptors(), before);
}

// The message goes to standard error without the program's prefix, and standard output stays
// empty, unlike the failures inside a file that GifFailure covers.
TEST(GifReader, MissingFileCannotBeOpened) {
  QuietDefaults defaults;
  TempDir dir;
  const std::string name = dir.file("absent.gif");
  const GifRead r = read_gif_file(name.c_str());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "can't open " + name + "\n");
  EXPECT_EQ(r.out, "");
}

TEST(GifReader, ReadsThroughTheDispatchAndThePipelineWritesTheJpeg) {
  TempDir dir;
  const auto palette = colour_palette();
  dir.write("pic.gif", gif::picture(16, 9, pattern(16, 9, 16), palette, 4, true).bytes());
  const RunResult run = run_pelmora({"45", "pic.gif"}, dir.path().string());
  // 1 is the status expected of a run that works; the checks below show that the picture was
  // written.
  EXPECT_EQ(run.status, 1);
  // The output name takes its "g45" from the quality argument. This must hold before the file is
  // decoded.
  ASSERT_TRUE(file_exists(dir.file("pic.g45"))) << run.out;
  const DecodedJpeg jpeg = decode_jpeg_for_check(dir.file("pic.g45"));
  ASSERT_TRUE(jpeg.ok);
  // Size and component count are compared, not samples, because JPEG is lossy.
  EXPECT_EQ(jpeg.width, 16);
  EXPECT_EQ(jpeg.height, 9);
  EXPECT_EQ(jpeg.components, 3);
}

}  // namespace
