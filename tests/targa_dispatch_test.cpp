// Which files the dispatch sends to the Targa reader although their first byte is not
// 0: Targa files with an identification field, told by their header or their footer.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "io/read_picture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/reader_run.h"
#include "tests/support/targa_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using Pixels = std::vector<std::uint8_t>;

constexpr const char* footer = "TRUEVISION-XFILE.";

// A 2 x 1 picture behind a 6-byte identification field; 24-bit unless changed.
Bytes targa_with_id(TargaHeader h) {
  h.idlen = 6;
  Bytes b = targa_header(h);
  b.text("pelmor");
  for (int i = 0; i < 2 * 3; ++i) b.u8(static_cast<unsigned>(10 * (i + 1)));
  return b;
}

TargaHeader two_by_one() {
  TargaHeader h;
  h.width = 2;
  h.height = 1;
  return h;
}

ReaderRun dispatch(const std::vector<std::uint8_t>& bytes) {
  TempFile file{bytes, "picture"};
  return run_reader(read_JPEG_file, file.path(), 0, 1);
}

TEST(TargaDispatch, IdentificationFieldReachesTheTargaReader) {
  const ReaderRun r = dispatch(targa_with_id(two_by_one()).vec());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.rfind("TARGA image detected\n", 0), 0u) << r.out;
  EXPECT_EQ(r.pixels, (Pixels{30, 20, 10, 60, 50, 40}));
}

struct HeaderCase {
  const char* name;
  void (*change)(TargaHeader&);
};
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class NotATargaHeader : public testing::TestWithParam<HeaderCase> {};

// A header that breaks any one condition leaves the file on the JPEG path, as before.
TEST_P(NotATargaHeader, StaysWithTheJpegPath) {
  TargaHeader h = two_by_one();
  GetParam().change(h);
  const ReaderRun r = dispatch(targa_with_id(h).vec());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "JPEG image assumed\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, NotATargaHeader, testing::Values(
    HeaderCase{"colour_map_type_2", [](TargaHeader& h) { h.cmaptype = 2; }},
    HeaderCase{"image_type_4", [](TargaHeader& h) { h.subtype = 4; }},
    HeaderCase{"image_type_0", [](TargaHeader& h) { h.subtype = 0; }},
    HeaderCase{"map_entries_of_8_bits", [](TargaHeader& h) { h.cmaptype = 1; h.maplen = 2; h.map_bits = 8; }},
    HeaderCase{"true_colour_of_8_bits", [](TargaHeader& h) { h.bits = 8; }},
    HeaderCase{"gray_of_24_bits", [](TargaHeader& h) { h.subtype = 3; h.bits = 24; }},
    HeaderCase{"width_0", [](TargaHeader& h) { h.width = 0; }},
    HeaderCase{"height_0", [](TargaHeader& h) { h.height = 0; }}),
  [](const testing::TestParamInfo<HeaderCase>& p) { return std::string{p.param.name}; });

TEST(TargaDispatch, HeaderShorterThan18BytesIsNoTarga) {
  std::vector<std::uint8_t> bytes = targa_header(two_by_one()).vec();
  bytes[0] = 6;
  bytes.resize(17);
  const ReaderRun r = dispatch(bytes);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "JPEG image assumed\n");
}

// The TGA 2.0 footer: extension and developer offsets, the signature, a zero byte.
Bytes& add_footer(Bytes& b) {
  b.le32(0).le32(0).text(footer).u8(0);
  return b;
}

TEST(TargaDispatch, FooterSendsAnyHeaderToTheTargaReader) {
  TargaHeader h = two_by_one();
  h.subtype = 7;  // no image type the reader knows: its own refusal, not libjpeg's
  Bytes b = targa_with_id(h);
  const ReaderRun r = dispatch(add_footer(b).vec());
  EXPECT_EQ(r.status, 999);
  EXPECT_EQ(r.out, "TARGA image detected\nInvalid or unsupported Targa file\nError in Targa init\n");
}

TEST(TargaDispatch, FooterWithoutItsZeroByteIsNone) {
  TargaHeader h = two_by_one();
  h.subtype = 7;
  Bytes b = targa_with_id(h);
  b.le32(0).le32(0).text(footer).text(" ");
  const ReaderRun r = dispatch(b.vec());
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "JPEG image assumed\n");
}

// A file that starts FF D8 is a JPEG whatever it ends with.
TEST(TargaDispatch, JpegEndingWithTheFooterStaysAJpeg) {
  TempDir dir;
  const std::string path = dir.file("pic.jpg");
  write_test_jpeg(path, 8, 8, 1, std::vector<unsigned char>(64, 77));
  Bytes b;
  b.append(read_file_bytes(path));
  const ReaderRun r = dispatch(add_footer(b).vec());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("JPEG image assumed\n", 0), 0u) << r.out;
  EXPECT_EQ(r.comps, 1);
}

}  // namespace
