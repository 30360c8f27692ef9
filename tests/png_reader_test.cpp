// The PNG reader, on files built in the test: how each colour type and depth
// becomes 8-bit samples, transparency over white, palettes, Adam7, and the faults
// that refuse a file (and those that do not).
#include "io/png_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "base/limits.h"
#include "base/guards.h"
#include "io/read_picture.h"
#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/png_builder.h"
#include "tests/support/reader_run.h"
#include "tests/support/temp_dir.h"

namespace {

using Pixels = std::vector<unsigned char>;

// Goes in through the general entry, read_JPEG_file, so each case also passes the choice of reader
// by the file's first bytes.
ReaderRun read_png(const std::vector<std::uint8_t>& file, int gray = 0, int debug = 0) {
  TempFile png{file, "picture.png"};
  return run_reader(read_JPEG_file, png.path(), gray, debug);
}

// Fields a case leaves out keep the defaults of PngPicture, which the table relies on for one row,
// 8 bits and gray. The expected pixels hold one value for each component, pixel after pixel.
struct SampleCase {
  const char* name;
  PngPicture picture;
  int grayscale;
  int components;
  Pixels expected;
};
void PrintTo(const SampleCase& c, std::ostream* os) { *os << c.name; }

class PngSamples : public testing::TestWithParam<SampleCase> {};

TEST_P(PngSamples, BecomeTheRecordsEightBitSamples) {
  const SampleCase& c = GetParam();
  const ReaderRun r = read_png(png_file(c.picture), c.grayscale);
  // Stops here on a refusal, because the size and pixels below mean nothing without a picture.
  ASSERT_EQ(r.status, 0) << r.reason;
  EXPECT_EQ(r.width, static_cast<int>(c.picture.width));
  EXPECT_EQ(r.height, static_cast<int>(c.picture.height));
  EXPECT_EQ(r.comps, c.components);
  EXPECT_EQ(r.pixels, c.expected);
  EXPECT_EQ(r.out, "");  // a clean read says nothing
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.reason, "");
  EXPECT_TRUE(r.fds_balanced);
}

// A tRNS key for gray or RGB holds two bytes for each channel, high byte first, whatever the
// depth: 7 becomes 0, 7 and 0x1234 becomes 0x12, 0x34. Values must fit in 16 bits, since higher
// bits are dropped.
std::vector<std::uint8_t> be16s(std::initializer_list<unsigned> values) {
  std::vector<std::uint8_t> out;
  for (unsigned v : values) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

// Low depths scale to the full range: 7 of 15 gives 7 x 17 = 119. Keys are matched before any
// scaling or rounding: 0x1234 turns white while 0x1235 stays 18, though both would round to 18.
// Alpha 128 over white takes 100 to (12800 + 32385 + 127) / 255 = 177, and the 16-bit case gets
// the same 177 because 25700 and 32896 first round to 100 and 128. A palette whose channels differ
// by at most one gives a single component.
INSTANTIATE_TEST_SUITE_P(Cases, PngSamples, testing::Values(
    SampleCase{"gray1", {.width = 8, .depth = 1, .samples = {1, 0, 1, 1, 0, 0, 1, 0}}, 0, 1,
               {255, 0, 255, 255, 0, 0, 255, 0}},
    SampleCase{"gray2", {.width = 4, .depth = 2, .samples = {0, 1, 2, 3}}, 0, 1, {0, 85, 170, 255}},
    SampleCase{"gray4", {.width = 5, .depth = 4, .samples = {0, 1, 7, 14, 15}}, 0, 1, {0, 17, 119, 238, 255}},
    // (v + 128) / 257: 128 still rounds down, 129 up.
    SampleCase{"gray16", {.width = 6, .depth = 16, .samples = {0, 128, 129, 0x1234, 32767, 65535}}, 0, 1,
               {0, 0, 1, 18, 127, 255}},
    SampleCase{"gray8_key", {.width = 2, .samples = {7, 8}, .trns = be16s({7})}, 0, 1, {255, 8}},
    SampleCase{"gray16_key", {.width = 2, .depth = 16, .samples = {0x1234, 0x1235}, .trns = be16s({0x1234})}, 0, 1,
               {255, 18}},
    SampleCase{"gray4_key_in_file_depth", {.width = 2, .depth = 4, .samples = {3, 4}, .trns = be16s({3})}, 0, 1,
               {255, 68}},
    // (c x a + 255 x (255 - a) + 127) / 255
    SampleCase{"gray_alpha8", {.width = 3, .color_type = 4, .samples = {100, 0, 100, 255, 100, 128}}, 0, 1,
               {255, 100, 177}},
    SampleCase{"gray_alpha16_rounded_first", {.width = 1, .depth = 16, .color_type = 4, .samples = {25700, 32896}},
               0, 1, {177}},
    SampleCase{"rgb16", {.width = 1, .depth = 16, .color_type = 2, .samples = {65535, 0, 32896}}, 0, 3,
               {255, 0, 128}},
    SampleCase{"rgb8_key", {.width = 2, .color_type = 2, .samples = {1, 2, 3, 1, 2, 4}, .trns = be16s({1, 2, 3})},
               0, 3, {255, 255, 255, 1, 2, 4}},
    SampleCase{"rgb16_key", {.width = 2, .depth = 16, .color_type = 2, .samples = {9, 9, 9, 9, 9, 10},
                             .trns = be16s({9, 9, 9})},
               0, 3, {255, 255, 255, 0, 0, 0}},
    SampleCase{"rgba8", {.width = 1, .color_type = 6, .samples = {200, 100, 0, 51}}, 0, 3, {244, 224, 204}},
    SampleCase{"rgba16", {.width = 1, .depth = 16, .color_type = 6, .samples = {65535, 0, 0, 0}}, 0, 3,
               {255, 255, 255}},
    // Gray by the colour map's rule, after the alpha.
    SampleCase{"rgb_grayscale", {.width = 3, .color_type = 2, .samples = {255, 0, 0, 0, 255, 0, 0, 0, 255}}, 1, 1,
               {76, 150, 29}},
    SampleCase{"rgba_grayscale", {.width = 1, .color_type = 6, .samples = {200, 100, 0, 51}}, 1, 1, {228}},
    SampleCase{"gray_unchanged_by_grayscale", {.width = 2, .samples = {3, 250}}, 1, 1, {3, 250}},
    // Palette entries are flattened by their tRNS alpha; an index past the palette is black.
    SampleCase{"palette_trns_and_past_the_end",
               {.width = 4, .depth = 2, .color_type = 3, .samples = {0, 1, 2, 3},
                .plte = {255, 0, 0, 0, 0, 255, 10, 20, 30}, .trns = {255, 0}},
               0, 3, {255, 0, 0, 255, 255, 255, 10, 20, 30, 0, 0, 0}},
    SampleCase{"palette_half_alpha", {.width = 1, .color_type = 3, .samples = {0}, .plte = {0, 100, 255}, .trns = {128}},
               0, 3, {127, 177, 255}},
    SampleCase{"palette_gray_within_one", {.width = 2, .depth = 1, .color_type = 3, .samples = {0, 1},
                                           .plte = {10, 10, 11, 200, 201, 200}},
               0, 1, {10, 200}},
    SampleCase{"palette_grayscale", {.width = 2, .depth = 4, .color_type = 3, .samples = {0, 1},
                                     .plte = {255, 0, 0, 0, 0, 255}},
               1, 1, {76, 29}},
    SampleCase{"palette_index_past_256_entries", {.width = 2, .color_type = 3, .samples = {1, 200},
                                                  .plte = {1, 2, 3, 4, 5, 6}},
               0, 3, {4, 5, 6, 0, 0, 0}}));

// Samples of every channel at the depth, different from pixel to pixel.
PngPicture varied(unsigned w, unsigned h, unsigned depth, unsigned color_type) {
  PngPicture p{.width = w, .height = h, .depth = depth, .color_type = color_type};
  // Palette indexes stop at 3 at every depth, to stay inside the four entries set below; other
  // types use the depth's whole range, 255 for 8 bits.
  const unsigned top = color_type == 3 ? 3 : (1u << depth) - 1;
  const std::size_t n = std::size_t{w} * h * png_channels(color_type);
  // The multiplier scatters the values but uses no random state, so equal arguments give the same
  // picture on every call. At depth 8 the first two samples are 0 and 243. The tests that build a
  // picture twice and compare the pixels depend on this.
  for (std::size_t i = 0; i < n; ++i) p.samples.push_back(static_cast<unsigned>((i * 2654435761u) >> 7) % (top + 1));
  if (color_type == 3) p.plte = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  return p;
}

// The plain file serves as the reference, so no expected pixels are written out: both files hold
// the same samples and differ only in the order they are stored.
TEST(PngInterlaced, ReadsAsTheSamePictureStoredPlain) {
  struct Shape { unsigned w, h, depth, color_type; };
  // The sizes are chosen around the 8 x 8 grid of Adam7. A 1 x 1 picture has pixels in the first
  // pass only, a width under 5 leaves the second pass empty, and a height of 2 leaves the third
  // empty. Widths such as 13 and 17 end the passes on partial blocks.
  for (const Shape s : {Shape{13, 11, 1, 0}, Shape{1, 1, 8, 2}, Shape{3, 9, 16, 2}, Shape{9, 2, 4, 3},
                        Shape{17, 17, 8, 6}, Shape{5, 6, 16, 4}, Shape{2, 1, 2, 0}}) {
    SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " depth " << s.depth << " type " << s.color_type);
    PngPicture plain = varied(s.w, s.h, s.depth, s.color_type);
    PngPicture interlaced = plain;
    interlaced.interlaced = true;
    // Gray conversion is run as well, since it must see the finished rows and not those of a
    // single pass.
    for (const int gray : {0, 1}) {
      const ReaderRun a = read_png(png_file(plain), gray), b = read_png(png_file(interlaced), gray);
      ASSERT_EQ(a.status, 0) << a.reason;
      ASSERT_EQ(b.status, 0) << b.reason;
      EXPECT_EQ(a.comps, b.comps);
      EXPECT_EQ(a.pixels, b.pixels);
    }
  }
}

// --- Faults ---------------------------------------------------------------

std::vector<PngChunk> gradient_chunks(bool interlaced = false) {
  // The common base of the fault cases. Its size, 40 x 30, is repeated in the checks of PngFaults,
  // so the two must change together.
  PngPicture p = varied(40, 30, 8, 2);
  p.interlaced = interlaced;
  return png_chunks(p, 500);  // several IDAT chunks
}

// Gives the first chunk of the type, or the last one on request. When there is none the result is
// chunks.size(), which the callers use as an index unchecked, so they must ask for a type that is
// present.
std::size_t index_of(const std::vector<PngChunk>& chunks, const std::string& type, bool last = false) {
  std::size_t found = chunks.size();
  for (std::size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].type == type) {
      found = i;
      if (!last) break;
    }
  return found;
}

struct FaultCase {
  const char* name;
  std::vector<std::uint8_t> file;
  // Zero means the picture is read in spite of the fault. Otherwise the number tells the kind of
  // refusal: in the table below 5 goes with a file that ends early, 6 with a bad CRC or data that
  // do not inflate, 7 with a text over the limits, 8 with no IDAT and 999 with a bad header.
  int status;
  const char* message;  // words of the one line on standard error; empty for a read
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// The last IDAT matters on its own: its CRC comes after the final row's data, so a reader that
// stopped once it had every row would never check it. Interlaced files reach that point by another
// path, hence the flag.
std::vector<std::uint8_t> with_bad_crc(const std::string& type, bool last = false, bool interlaced = false) {
  std::vector<PngChunk> chunks = gradient_chunks(interlaced);
  chunks[index_of(chunks, type, last)].bad_crc = true;
  return png_file(chunks);
}

// The drop must not exceed the file's size, or the unsigned subtraction wraps round. IEND takes 12
// bytes, so a drop of 12 removes it whole and a drop of 5 leaves a piece of it.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> file, std::size_t drop) {
  file.resize(file.size() - drop);
  return file;
}

std::vector<std::uint8_t> without(const std::string& type) {
  std::vector<PngChunk> chunks = gradient_chunks();
  std::erase_if(chunks, [&](const PngChunk& c) { return c.type == type; });
  return png_file(chunks);
}

std::vector<std::uint8_t> with_chunk(const PngChunk& extra, std::size_t copies = 1, bool bad_crc = false) {
  std::vector<PngChunk> chunks = gradient_chunks();
  for (std::size_t i = 0; i < copies; ++i) {
    PngChunk c = extra;
    c.bad_crc = bad_crc;
    // Position 1 is just behind IHDR, which has to stay first, so the extra chunks are met before
    // any image data.
    chunks.insert(chunks.begin() + 1, c);
  }
  return png_file(chunks);
}

// A zTXt chunk whose text inflates to n bytes.
PngChunk ztxt(std::size_t n) {
  // The keyword, its closing zero, and a second zero for the compression method; the zlib stream
  // follows.
  PngChunk c{"zTXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0}};
  // One repeated letter packs very small, so the chunk in the file is far shorter than the text it
  // inflates to, and it is the inflated size that meets the limit.
  const std::vector<std::uint8_t> z = zlib_compress(std::vector<std::uint8_t>(n, 'a'), 9);
  c.data.insert(c.data.end(), z.begin(), z.end());
  return c;
}

std::vector<std::uint8_t> damaged_data() {
  std::vector<PngChunk> chunks = gradient_chunks();
  std::vector<std::uint8_t>& z = chunks[index_of(chunks, "IDAT")].data;
  // The first two bytes are the zlib header and stay as they are, so the fault lies in the
  // compressed data behind it. Only the first IDAT is changed.
  for (std::size_t i = 2; i < z.size(); ++i) z[i] = static_cast<std::uint8_t>(0xFF - z[i]);  // CRC made to match
  return png_file(chunks);
}

std::vector<std::uint8_t> bad_header() {
  std::vector<PngChunk> chunks = gradient_chunks();
  // In IHDR the width and the height take four bytes each, which puts the bit depth at byte 8.
  chunks[0].data[8] = 3;  // 3-bit RGB does not exist
  return png_file(chunks);
}

std::vector<std::uint8_t> cut_in_image_data() {
  const std::vector<std::uint8_t> whole = png_file(gradient_chunks());
  // Half of the file still has the signature and the header, so the reader starts on the picture
  // and runs out of data partway.
  return std::vector<std::uint8_t>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
}

class PngFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(PngFaults, RefuseByNameOrRead) {
  const FaultCase& c = GetParam();
  const ReaderRun r = read_png(c.file);
  EXPECT_EQ(r.status, c.status) << r.reason;
  EXPECT_TRUE(r.fds_balanced);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");  // the word's one line says why
  if (c.status == 0) {
    EXPECT_EQ(r.reason, "");
    EXPECT_EQ(r.width, 40);
    // The undamaged file, read the same way, gives the pixels to match: a fault that is let pass
    // must not alter a single sample.
    EXPECT_EQ(r.pixels, read_png(png_file(gradient_chunks())).pixels);
  } else {
    EXPECT_FALSE(r.has_data);  // no picture from part of a PNG
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(r.reason.rfind("PNG refused: ", 0), 0u) << r.reason;
    EXPECT_NE(r.reason.find(c.message), std::string::npos) << r.reason;
  }
}

// The limits are tried from both sides: one text a single byte too long, then five of a little
// over half the limit, which together come to more than twice it, and last a single half-size text
// that passes. A bad CRC on tEXt is let through because that chunk is ancillary and holds no part
// of the picture.
INSTANTIATE_TEST_SUITE_P(Cases, PngFaults, testing::Values(
    FaultCase{"bad_crc_first_idat", with_bad_crc("IDAT"), 6, "bad CRC on chunk IDAT"},
    FaultCase{"bad_crc_last_idat", with_bad_crc("IDAT", true), 6, "bad CRC on chunk IDAT"},
    FaultCase{"bad_crc_last_idat_interlaced", with_bad_crc("IDAT", true, true), 6, "bad CRC on chunk IDAT"},
    FaultCase{"bad_crc_ihdr", with_bad_crc("IHDR"), 6, "bad CRC on chunk IHDR"},
    FaultCase{"bad_crc_iend", with_bad_crc("IEND"), 6, "bad CRC on chunk IEND"},
    FaultCase{"data_that_do_not_decompress", damaged_data(), 6, "do not decompress"},
    FaultCase{"bad_header", bad_header(), 999, "IHDR"},
    FaultCase{"no_idat", without("IDAT"), 8, "no IDAT chunk"},
    FaultCase{"cut_in_image_data", cut_in_image_data(), 5, "the file ends before its picture data do"},
    FaultCase{"cut_after_the_signature", cut(png_file(gradient_chunks()), png_file(gradient_chunks()).size() - 8),
              5, "the file ends"},
    FaultCase{"text_beyond_the_chunk_limit", with_chunk(ztxt(png_chunk_limit + 1)), 7, "larger than pelmora takes"},
    FaultCase{"texts_beyond_the_cache_limit", with_chunk(ztxt(png_chunk_limit / 2 + 1024), 5), 7,
              "larger than pelmora takes"},
    // Read: the picture is whole.
    FaultCase{"no_iend", cut(png_file(gradient_chunks()), 12), 0, ""},
    FaultCase{"cut_iend", cut(png_file(gradient_chunks()), 5), 0, ""},
    FaultCase{"bad_crc_ancillary", with_chunk({"tEXt", {'a', 0, 'b'}}, 1, true), 0, ""},
    FaultCase{"texts_within_the_limits", with_chunk(ztxt(png_chunk_limit / 2), 1), 0, ""}));

TEST(PngBudget, AHeaderBeyondThePixelBudgetIsRefusedFromTheHeader) {
  // The picture itself is whole, so its 1200 pixels against a limit of 1000 are the only ground
  // for refusal.
  ScopedGlobal<std::int64_t> budget{max_pixels, 1000};
  PngPicture p = varied(40, 30, 8, 2);  // 1200 pixels
  const ReaderRun r = read_png(png_file(p));
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(r.has_data);
  EXPECT_NE(r.reason.find("more than the limit of 1000 pixels"), std::string::npos) << r.reason;
}

TEST(PngDispatch, TheFullSignatureGoesToThePngReaderAndDebugSaysSo) {
  const ReaderRun r = read_png(png_file(varied(3, 2, 8, 0)), 0, 1);
  ASSERT_EQ(r.status, 0) << r.reason;
  EXPECT_EQ(r.out.rfind("PNG image detected\n", 0), 0u) << r.out;
  // Only the 8 bytes make a PNG: a file that merely starts like one is still a JPEG.
  std::vector<std::uint8_t> almost = png_file(varied(3, 2, 8, 0));
  // Spoils the last of the eight signature bytes and leaves the other seven. The file keeps its
  // .png name, so the JPEG reader can be chosen only by the bytes, and it then fails on what it
  // finds.
  almost[7] = 0;
  const ReaderRun j = read_png(almost, 0, 1);
  EXPECT_EQ(j.status, 3);
  EXPECT_EQ(j.out.rfind("JPEG image assumed\n", 0), 0u) << j.out;
}

TEST(PngEndToEnd, APngBecomesAJpegAndARefusedOneLeavesNothing) {
  TempDir dir;
  PngPicture p = varied(40, 30, 8, 6);
  const std::string good = dir.write("good.png", png_file(p));
  const std::string bad = dir.write("bad.png", with_bad_crc("IDAT", true));
  const RunResult run = run_pelmora({good, bad}, dir.path().string());
  // One refused picture sets the status of the whole run, though the good one is still worked.
  EXPECT_EQ(run.status, 2);
  std::vector<std::string> outputs;  // whatever the output names, only the good picture has one
  // Looks at everything left in the folder instead of one expected name, so a partial output of
  // the bad picture would be counted too.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().string() != good && entry.path().string() != bad) outputs.push_back(entry.path().string());
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(std::filesystem::path(outputs[0]).filename().string().rfind("good", 0), 0u) << outputs[0];
  const DecodedJpeg jpeg = decode_jpeg_for_check(outputs[0]);
  ASSERT_TRUE(jpeg.ok);
  EXPECT_EQ(jpeg.width, 40);
  EXPECT_EQ(jpeg.height, 30);
  // The source has an alpha channel; three components show that it was flattened and not carried
  // along.
  EXPECT_EQ(jpeg.components, 3);
  EXPECT_NE(run.err.find("pelmora: " + bad + ": PNG refused: bad CRC on chunk IDAT"), std::string::npos) << run.err;
}

}  // namespace
