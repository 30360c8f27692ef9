/*
 * Checks pixel buffers, colour maps, levelled messages and SHA-256 hex output. The buffer tests
 * start from a zeroed record and look at both the returned status and the fields left behind: 0
 * means a block was made, 1 a null record, 2 a size that is not positive and 3 a byte count that
 * is too large. Captured output and the global debugging level belong to the whole process, so the
 * objects that change them live only inside one test or one loop pass.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/messages.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "tests/support/capture.h"
#include "tests/support/manifest.h"

namespace {

// The sizes are stored although the call is refused, so the status and the null pointer tell that
// there is no block, not the sizes.
TEST(CreateBuffer, ZeroWidthKeepsSizesAndNoBlock) {
  image_strct img{};
  EXPECT_EQ(create_buffer(&img, 0, 10, 3), 2);
  EXPECT_EQ(img.data, nullptr);
  EXPECT_EQ(img.x_size, 0);
  EXPECT_EQ(img.y_size, 10);
  EXPECT_EQ(img.num_components, 3);
  EXPECT_EQ(img.max_val, 256);
}

TEST(CreateBuffer, NewBlockIsWhite) {
  image_strct img{};
  BufferGuard guard{img};
  ASSERT_EQ(create_buffer(&img, 2, 2, 3), 0);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(img.data[i], 255);
}

TEST(CreateBuffer, NullRecordIsRefusedWithItsMessage) {
  StreamCapture out{1};
  EXPECT_EQ(create_buffer(nullptr, 2, 2, 3), 1);
  EXPECT_EQ(out.text(), "buff ptr is null\n");
}

TEST(CreateBuffer, FilledRecordIsEmptiedFirst) {
  image_strct img{};
  BufferGuard guard{img};
  ASSERT_EQ(create_buffer(&img, 4, 4, 1), 0);
  // The capture starts after the first call, so it holds only what the second prints on finding a
  // block in the record.
  StreamCapture out{1};
  ASSERT_EQ(create_buffer(&img, 1, 1, 3), 0);
  EXPECT_EQ(out.text(), "destroying buffer\n");
  EXPECT_EQ(img.x_size, 1);
  EXPECT_EQ(img.num_components, 3);
}

TEST(CreateBuffer, DebugLinesInOrder) {
  ScopedGlobal<int> level{debugging, 1};
  image_strct img{};
  BufferGuard guard{img};
  StreamCapture out{1};
  ASSERT_EQ(create_buffer(&img, 3, 2, 1), 0);
  EXPECT_EQ(out.text(), "making a buffer 3 * 2 * 1\r\nmake-buf setting \nabout to malloc 6\n");
}

// A byte count that does not fit 32 bits is an allocation failure, never a short
// block: 65536 * 65536 would wrap to 0 and 65536 * 32768 * 3 to a small number.
struct HugeCase { int w, h, c, status; };
// GoogleTest finds PrintTo by argument-dependent lookup to show the parameter in messages, so it
// has to stay in the namespace of its type.
void PrintTo(const HugeCase& c, std::ostream* os) { *os << c.w << " x " << c.h << " x " << c.c; }
class CreateBufferHuge : public testing::TestWithParam<HugeCase> {};
TEST_P(CreateBufferHuge, RefusedWithoutAllocating) {
  const HugeCase& c = GetParam();
  image_strct img{};
  BufferGuard guard{img};
  EXPECT_EQ(create_buffer(&img, c.w, c.h, c.c), c.status);
  EXPECT_EQ(img.data, nullptr);
}
// 65535 * 65535 still fits 32 unsigned bits, and only the factor 3 takes it past them. Negative
// and zero sizes give 2, as a zero width does.
INSTANTIATE_TEST_SUITE_P(Cases, CreateBufferHuge, testing::Values(
    HugeCase{65536, 65536, 1, 3}, HugeCase{65536, 32768, 3, 3}, HugeCase{INT_MAX, INT_MAX, 3, 3},
    HugeCase{65535, 65535, 3, 3}, HugeCase{-4, 4, 3, 2}, HugeCase{4, 4, 0, 2}));

// Asking for a block's pages ahead of the first write leaves every byte as it was,
// whatever part is asked for, past the end or backwards included.
TEST(MakeBlockPages, LeavesTheBytesAsTheyWere) {
  const std::size_t count = (std::size_t{9} << 20) + 12345;  // past four huge pages and a bit
  unsigned char* block = allocate_pixel_block(count);
  ASSERT_NE(block, nullptr);
  // A step of 4093 leaves no full 4096-byte page without a marked byte. The marks vary, starting
  // with 1 and 236 (4093 * 7 + 1 = 28652, cut to its low byte), so a cleared block would show.
  for (std::size_t i = 0; i < count; i += 4093) block[i] = static_cast<unsigned char>(i * 7 + 1);
  const struct {
    std::size_t from, to;
  } asks[] = {{0, count}, {count / 2, count}, {0, count / 2}, {1, 5}, {count, 0}, {0, count + 1}};
  for (const auto& ask : asks) make_block_pages(block, count, ask.from, ask.to);
  // A null block has to be tolerated, and so does a 64-byte array, too small to cover a whole
  // page.
  make_block_pages(nullptr, count, 0, count);
  unsigned char small[64] = {3};
  make_block_pages(small, sizeof small, 0, sizeof small);
  EXPECT_EQ(small[0], 3);
  for (std::size_t i = 0; i < count; i += 4093)
    ASSERT_EQ(block[i], static_cast<unsigned char>(i * 7 + 1)) << "byte " << i;
  std::free(block);
}

TEST(DestroyBuffer, EmptyRecordIsLeftAlone) {
  image_strct img{};
  // A size without a block serves as a marker: it would be lost if the call reset the fields of an
  // empty record.
  img.x_size = 7;
  EXPECT_EQ(destroy_buffer(&img), 0);
  EXPECT_EQ(img.data, nullptr);
  EXPECT_EQ(img.x_size, 7);
}

color_map_strct one_entry_map(int r, int g, int b) {
  color_map_strct map{};
  map.map_size = 1;
  map.c_map[0][0] = r;
  map.c_map[1][0] = g;
  map.c_map[2][0] = b;
  return map;
}

struct GreyCase { int r, g, b, result; };
void PrintTo(const GreyCase& c, std::ostream* os) { *os << c.r << ", " << c.g << ", " << c.b; }
class IsMapGrey : public testing::TestWithParam<GreyCase> {};
// 1 stands for grey and 3 for colour. Green and blue may each lie 1 away from red, so 10, 11, 9 is
// grey although green and blue differ by 2, while 10, 11, 12 is colour because blue is 2 from red.
TEST_P(IsMapGrey, ComparesGreenAndBlueWithRedOnly) {
  const GreyCase& c = GetParam();
  const color_map_strct map = one_entry_map(c.r, c.g, c.b);
  EXPECT_EQ(is_map_grey(&map, 1), c.result);
}
INSTANTIATE_TEST_SUITE_P(Cases, IsMapGrey, testing::Values(
    GreyCase{10, 11, 9, 1}, GreyCase{200, 201, 199, 1}, GreyCase{10, 12, 10, 3},
    GreyCase{10, 9, 11, 1}, GreyCase{10, 11, 12, 3}, GreyCase{0, 0, 255, 3}));

TEST(IsMapGrey, EmptyMapIsGray) {
  color_map_strct map{};
  map.map_size = -1;
  map.c_map[1][0] = 200;  // entries beyond map_size are not looked at
  EXPECT_EQ(is_map_grey(&map, 1), 1);
}

TEST(IsMapGrey, AnyColourEntryDecides) {
  color_map_strct map{};
  map.map_size = 3;
  for (int i = 0; i < 3; ++i) map.c_map[0][i] = map.c_map[1][i] = map.c_map[2][i] = 50 * i;
  EXPECT_EQ(is_map_grey(&map, 1), 1);
  map.c_map[2][2] = 0;
  EXPECT_EQ(is_map_grey(&map, 1), 3);
}

struct GrayCase { int r, g, b, gray; };
void PrintTo(const GrayCase& c, std::ostream* os) { *os << c.r << ", " << c.g << ", " << c.b; }
class ConvertMapToGray : public testing::TestWithParam<GrayCase> {};
// The results agree with weights 0.299, 0.587 and 0.114 rounded to nearest: 100, 150, 200 gives
// 29.9 + 88.05 + 22.8 = 140.75, so 141.
TEST_P(ConvertMapToGray, WeightsThroughSinglePrecision) {
  const GrayCase& c = GetParam();
  color_map_strct map = one_entry_map(c.r, c.g, c.b);
  convert_map_to_gray(&map);
  EXPECT_EQ(map.c_map[0][0], c.gray);
  EXPECT_EQ(map.c_map[1][0], c.gray);
  EXPECT_EQ(map.c_map[2][0], c.gray);
}
INSTANTIATE_TEST_SUITE_P(Cases, ConvertMapToGray, testing::Values(
    GrayCase{255, 255, 255, 255}, GrayCase{0, 0, 0, 0}, GrayCase{255, 0, 0, 76},
    GrayCase{0, 255, 0, 150}, GrayCase{0, 0, 255, 29}, GrayCase{100, 150, 200, 141}));

TEST(ConvertMapToGray, EntriesBeyondTheMapStay) {
  color_map_strct map = one_entry_map(255, 0, 0);
  map.c_map[0][1] = 9;
  convert_map_to_gray(&map);
  EXPECT_EQ(map.c_map[0][1], 9);
}

TEST(PrtMessage, PrintsFromItsLevelOn) {
  for (int level = 0; level <= 2; ++level) {
    ScopedGlobal<int> debug{debugging, level};
    StreamCapture out{1};
    prt_message(1, "detail\n");
    prt_message(0, "always\n");
    // prt_message adds a newline of its own, hence two after each text. The level 1 text is
    // expected at 1 and 2 but not at 0.
    EXPECT_EQ(out.text(), std::string(level >= 1 ? "detail\n\n" : "") + "always\n\n");
  }
}

TEST(Sha256, KnownDigest) {
  const std::string abc = "abc";
  EXPECT_EQ(sha256_hex(reinterpret_cast<const unsigned char*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
