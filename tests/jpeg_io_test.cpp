/*
 * Checks the JPEG reader and writer through real files in temporary folders, with the standard
 * streams captured so that messages can be compared. Read tests use hand-made bytes, or files from
 * write_test_jpeg that may then be cut or altered; write tests save a record and decode the file
 * again with decode_jpeg_for_check. The settings are globals, so tests change them through
 * ScopedGlobal. Noted failures are shared as well, so forget_failures runs before a call whose
 * noted text is compared.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <jpeglib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "base/word_failure.h"
#include "io/jpeg_io.h"
#include "io/read_picture.h"
#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/temp_dir.h"

namespace {

// Samples are interleaved, row after row, as (8x + 3y + 70c) mod 256: column 1, row 2, component 1
// gives 8 + 6 + 70 = 84.
std::vector<unsigned char> gradient(int w, int h, int comps) {
  std::vector<unsigned char> s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) s.push_back(static_cast<unsigned char>((x * 8 + y * 3 + c * 70) % 256));
  return s;
}

struct KindCase { std::vector<std::uint8_t> bytes; int kind; const char* message; };
void PrintTo(const KindCase& c, std::ostream* os) { *os << (c.bytes.empty() ? std::string("empty") : "first byte " + std::to_string(c.bytes[0])); }
class IdentifyFileType : public testing::TestWithParam<KindCase> {};
TEST_P(IdentifyFileType, ByTheFirstByteWhichIsNotTaken) {
  const KindCase& c = GetParam();
  TempFile file{c.bytes};
  FileHandle f{std::fopen(file.path(), "rb")};
  ByteSource bytes{f.get()};
  ScopedGlobal<int> level{debugging, 1};
  StreamCapture out{1};
  EXPECT_EQ(identify_file_type(bytes), c.kind);
  EXPECT_EQ(out.text(), c.message);
  // One byte more than the file holds, so that a reader giving back too much would show in the
  // comparison.
  std::vector<std::uint8_t> all(c.bytes.size() + 1);
  all.resize(bytes.read_up_to(all.data(), all.size()));
  EXPECT_EQ(all, c.bytes);  // the reader sees the whole file
}
// JPEG is the fallback kind. PNG needs all eight signature bytes: the four-byte start and the row
// ending in 0x0B instead of 0x0A both count as JPEG.
INSTANTIATE_TEST_SUITE_P(Cases, IdentifyFileType, testing::Values(
    KindCase{{}, IMAGE_ERROR, ""},
    KindCase{{'G', 'I', 'F'}, GIF_IMAGE, "GIF image detected\n"},
    KindCase{{'P', '6'}, PPM_IMAGE, "PPM image detected\n"},
    KindCase{{'R', 'I'}, RLE_IMAGE, "RLE image detected\n"},
    KindCase{{0, 0, 2}, TARGA_IMAGE, "TARGA image detected\n"},
    KindCase{{'B', 'M'}, BMP_IMAGE, "BMP image detected\n"},
    KindCase{{0xFF, 0xD8}, JPEG_IMAGE, "JPEG image assumed\n"},
    KindCase{{0x89, 'P', 'N', 'G'}, JPEG_IMAGE, "JPEG image assumed\n"},
    KindCase{{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, PNG_IMAGE, "PNG image detected\n"},
    KindCase{{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0B}, JPEG_IMAGE, "JPEG image assumed\n"}));

// The first three cases are settled by the kind of file; RIFF shares its first byte with the RLE
// kind. The text hello matches no kind, so it goes to the JPEG library, whose refusal gives 3.
TEST(ReadJpegFile, CodesOfTheFilesItDoesNotDecode) {
  struct Case { std::vector<std::uint8_t> bytes; int code; };
  for (const Case& c : {Case{{}, 999}, Case{{'R', 'I', 'F', 'F'}, 997}, Case{{'P', '6', '\n'}, ppm_not_supported},
                        Case{{'h', 'e', 'l', 'l', 'o'}, 3}}) {
    TempFile file{c.bytes};
    image_strct img{};
    BufferGuard guard{img};
    StreamCapture err{2};
    forget_failures();
    EXPECT_EQ(read_JPEG_file(file.path(), &img), c.code);
    EXPECT_EQ(img.data, nullptr);
    if (c.code == 3) {  // the library says why, for the word's line on standard error
      EXPECT_EQ(std::string{noted_failures()}, "Not a JPEG file: starts with 0x68 0x65");
    }
    EXPECT_EQ(err.text(), "");
  }
  // A missing file gives 2, so the 1 here shows that a null record is refused before the file name
  // matters.
  EXPECT_EQ(read_JPEG_file("unused", nullptr), 1);
}

TEST(ReadJpegFile, MissingFile) {
  TempDir dir;
  const std::string name = dir.file("none.jpg");
  image_strct img{};
  StreamCapture err{2};
  EXPECT_EQ(read_JPEG_file(name.c_str(), &img), 2);
  EXPECT_EQ(err.text(), "can't open " + name + "\n");
}

TEST(ReadJpegFile, ComponentsFollowTheFileAndTheGrayscaleSetting) {
  TempDir dir;
  const std::string colour = dir.file("c.jpg"), gray = dir.file("g.jpg");
  write_test_jpeg(colour, 19, 7, 3, gradient(19, 7, 3));
  write_test_jpeg(gray, 19, 7, 1, gradient(19, 7, 1));
  struct Case { const std::string* file; int gray_setting; int comps; };
  for (const Case& c : {Case{&colour, 0, 3}, Case{&colour, 1, 1}, Case{&gray, 0, 1}, Case{&gray, 1, 1}}) {
    ScopedGlobal<int> setting{gray_scale, c.gray_setting};
    image_strct img{};
    BufferGuard guard{img};
    ASSERT_EQ(read_JPEG_file(c.file->c_str(), &img), 0);
    EXPECT_EQ(img.x_size, 19);
    EXPECT_EQ(img.y_size, 7);
    EXPECT_EQ(img.num_components, c.comps);
    EXPECT_EQ(img.max_val, 256);
    // The record holds exactly what libjpeg gives any client asking for that colour space.
    if (c.comps == 3 || c.file == &gray) {
      // The colour file read as gray is the one case left out: its size and component count are
      // checked above, its samples are not.
      const DecodedJpeg ref = decode_jpeg_for_check(*c.file);
      EXPECT_EQ(std::vector<unsigned char>(img.data, img.data + ref.pixels.size()), ref.pixels);
    }
  }
}

TEST(ReadJpegFile, DamagedDataWarnsOnceAndStillReads) {
  TempDir dir;
  const std::string whole = dir.file("whole.jpg");
  write_test_jpeg(whole, 64, 64, 3, gradient(64, 64, 3));
  std::vector<std::uint8_t> bytes = read_file_bytes(whole);
  bytes.resize(bytes.size() * 2 / 3);  // ends early: the library warns and pads
  const std::string cut = dir.write("cut.jpg", bytes);
  image_strct img{};
  BufferGuard guard{img};
  StreamCapture err{2};
  EXPECT_EQ(read_JPEG_file(cut.c_str(), &img), 0);
  const std::string text = err.text();
  EXPECT_EQ(text.rfind("pelmora: " + cut + ": ", 0), 0u) << text;  // names the picture
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST(ReadJpegFile, FatalErrorAfterTheBlockLeavesItToTheCaller) {
  TempDir dir;
  const std::string whole = dir.file("whole.jpg");
  write_test_jpeg(whole, 32, 32, 1, gradient(32, 32, 1));
  // In a scan header the byte at i + 5 follows the marker, two length bytes and the component
  // count: it is the first component's id. The break limits the change to the first scan.
  std::vector<std::uint8_t> bytes = read_file_bytes(whole);
  // Corrupt the Huffman table class bytes so the scan cannot be decoded.
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) { bytes[i + 5] = 0x77; break; }
  const std::string bad = dir.write("bad.jpg", bytes);
  image_strct img{};
  BufferGuard guard{img};
  StreamCapture err{2};
  forget_failures();
  EXPECT_EQ(read_JPEG_file(bad.c_str(), &img), 3);
  EXPECT_NE(std::string{noted_failures()}, "");
  EXPECT_EQ(err.text(), "");
}

class WriteJpegFile : public testing::Test {
 protected:
  // Writes a picture and decodes the file back.
  DecodedJpeg round_trip(int w, int h, int comps, int quality, std::string* caution = nullptr) {
    ScopedGlobal<int> q{image_quality, quality};
    image_strct img{};
    BufferGuard guard{img};
    create_buffer(&img, w, h, comps);
    const std::vector<unsigned char> s = gradient(w, h, comps);
    std::copy(s.begin(), s.end(), img.data);
    const std::string name = dir.file("out.j45");
    StreamCapture out{1};
    StreamCapture err{2};
    // EXPECT and not ASSERT, since a fatal assertion does a bare return and would not compile in a
    // function that returns a value.
    EXPECT_EQ(write_JPEG_file(name.c_str(), &img), 0);
    EXPECT_EQ(out.text(), "doing compression\n");
    if (caution) *caution = err.text();
    return decode_jpeg_for_check(name);
  }
  TempDir dir;
};

TEST_F(WriteJpegFile, ColourIsYCbCrWithTwoByTwoLuminance) {
  // Neither side is a multiple of the 16 pixels that one unit of 2 x 2 sampling covers: 33 is 2 x
  // 16 + 1 and 17 is 16 + 1. The coded padding must not show in the size.
  const DecodedJpeg d = round_trip(33, 17, 3, 75);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 33);
  EXPECT_EQ(d.height, 17);
  EXPECT_EQ(d.components, 3);
  EXPECT_EQ(d.jpeg_color_space, JCS_YCbCr);
  EXPECT_EQ(d.h_samp, (std::vector<int>{2, 1, 1}));
  EXPECT_EQ(d.v_samp, (std::vector<int>{2, 1, 1}));
  EXPECT_EQ(d.comp_ids, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(d.quant_tbl_no, (std::vector<int>{0, 1, 1}));
  EXPECT_TRUE(d.saw_jfif);
  EXPECT_EQ(d.jfif_major, 1);
  EXPECT_EQ(d.jfif_minor, 1);
  EXPECT_EQ(d.density_unit, 0);
  EXPECT_EQ(d.x_density, 1);
  EXPECT_EQ(d.y_density, 1);
  EXPECT_TRUE(d.baseline_frame);
  EXPECT_FALSE(d.progressive);
}

TEST_F(WriteJpegFile, GrayIsOneComponent) {
  const DecodedJpeg d = round_trip(9, 5, 1, 75);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.components, 1);
  EXPECT_EQ(d.jpeg_color_space, JCS_GRAYSCALE);
  EXPECT_EQ(d.h_samp, std::vector<int>{1});
  const std::vector<unsigned char> s = gradient(9, 5, 1);
  // JPEG is lossy, so the samples only have to come close. At 9 x 5 the gradient peaks at 64 + 12
  // = 76 and never wraps, so there are no sharp edges to strain the tolerance.
  for (std::size_t i = 0; i < s.size(); ++i) EXPECT_NEAR(d.pixels[i], s[i], 6);
}

TEST_F(WriteJpegFile, QualityDecidesTablesAndFrame) {
  // Baseline tables hold entries up to 255, which puts the border between 24 and 23. With
  // libjpeg's usual scaling, 24 gives 5000 / 24 = 208 percent and the largest luminance entry,
  // 121, becomes 252; 23 gives 217 percent and 263, so the frame turns extended and a caution is
  // printed. At 100 and above each entry is 1.
  struct Case { int quality; bool baseline; bool caution; bool all_ones; };
  for (const Case& c : {Case{100, true, false, true}, Case{250, true, false, true}, Case{24, true, false, false},
                        Case{23, false, true, false}, Case{0, false, true, false}, Case{-5, false, true, false}}) {
    std::string caution;
    const DecodedJpeg d = round_trip(16, 16, 3, c.quality, &caution);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.baseline_frame, c.baseline) << c.quality;
    EXPECT_EQ(d.extended_frame, !c.baseline) << c.quality;
    EXPECT_EQ(caution.find("baseline") != std::string::npos, c.caution) << c.quality << ": " << caution;
    bool ones = true;
    for (const auto& t : d.quant_tables)
      for (int v : t) ones = ones && v == 1;
    EXPECT_EQ(ones, c.all_ones) << c.quality;
  }
  // Qualities of 0 and below are taken as 1: the tables match those of quality 1.
  const DecodedJpeg zero = round_trip(8, 8, 1, 0), one = round_trip(8, 8, 1, 1);
  EXPECT_EQ(zero.quant_tables, one.quant_tables);
}

TEST_F(WriteJpegFile, RefusalsCreateNoFile) {
  const std::string name = dir.file("x.j45");
  EXPECT_EQ(write_JPEG_file(name.c_str(), nullptr), 1);
  image_strct empty{};
  EXPECT_EQ(write_JPEG_file(name.c_str(), &empty), 3);
  image_strct no_rows{};
  BufferGuard guard{no_rows};
  create_buffer(&no_rows, 4, 4, 3);
  no_rows.y_size = 0;  // what a crop to nothing leaves
  // Clears what the refusals above may have noted, so the text compared is this call's own.
  forget_failures();
  EXPECT_EQ(write_JPEG_file(name.c_str(), &no_rows), 3);
  EXPECT_EQ(std::string{noted_failures()}, "not writing " + name + ": the picture has no rows or columns");
  EXPECT_FALSE(file_exists(name));
}

TEST_F(WriteJpegFile, TooWideForJpegIsRefusedAndTheRunGoesOn) {
  // One pixel over libjpeg's own limit, though the format's 16-bit size fields could state up to
  // 65535. The samples are left unset because only the size matters.
  image_strct wide{};
  BufferGuard guard{wide};
  ASSERT_EQ(create_buffer(&wide, 65501, 1, 1), 0);
  const std::string name = dir.file("wide.j45");
  forget_failures();
  EXPECT_EQ(write_JPEG_file(name.c_str(), &wide), 3);
  EXPECT_EQ(std::string{noted_failures()},
            "not writing " + name + ": a JPEG picture holds at most 65500 pixels a side");
  EXPECT_FALSE(file_exists(name));
  wide.x_size = 65500;  // the widest a JPEG can be is still written
  EXPECT_EQ(write_JPEG_file(name.c_str(), &wide), 0);
  EXPECT_EQ(decode_jpeg_for_check(name).width, 65500);
}

TEST_F(WriteJpegFile, FolderThatDoesNotExist) {
  image_strct img{};
  BufferGuard guard{img};
  create_buffer(&img, 2, 2, 1);
  const std::string name = dir.file("no/such/dir/x.j45");
  StreamCapture err{2};
  forget_failures();
  EXPECT_EQ(write_JPEG_file(name.c_str(), &img), 2);
  EXPECT_EQ(err.text(), "can't open " + name + "\n");
  EXPECT_EQ(std::string{noted_failures()}, "can't open " + name + ": No such file or directory");
}

TEST_F(WriteJpegFile, ReplacesAnExistingFile) {
  // The old file is far longer than the new one. Left-over bytes would not stop the picture from
  // decoding, since a decoder ends at the end marker, so only the size check would notice them.
  dir.write("out.j45", std::vector<std::uint8_t>(100000, 7));
  const DecodedJpeg d = round_trip(8, 8, 1, 75);
  EXPECT_TRUE(d.ok);
  EXPECT_LT(read_file_bytes(dir.file("out.j45")).size(), 100000u);
}

}  // namespace
