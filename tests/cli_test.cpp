// The built pelmora run end to end in a scratch folder: exact console output,
// exit status and the files it writes, decoded by libjpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/temp_dir.h"

namespace {

// Tests that compare the whole standard output append this, so it is expected once, after the last
// word, even when words have failed.
const char* const banner =
    "\npelmora - centre-weighted smoothing of JPEG, GIF, BMP and Targa pictures\n"
    "Copyright (c) the pelmora developers; free to use, copy and change.\n"
    "JPEG coding by libjpeg-turbo.\n";

// Samples run row by row with the components of a pixel side by side. Sums past 255 wrap: the last
// sample of a 40 * 30 colour picture is 195 + 58 + 120 = 373, stored as 117.
std::vector<unsigned char> landscape(int w, int h, int comps) {
  std::vector<unsigned char> s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) s.push_back(static_cast<unsigned char>((x * 5 + y * 2 + c * 60) % 256));
  return s;
}

// GoogleTest makes a new fixture object for each test, so outputs of one test cannot be mistaken
// for those of another, and a test may change its input pictures freely.
class Cli : public testing::Test {
 protected:
  void SetUp() override {
    write_test_jpeg(dir.file("mountain.jpg"), 40, 30, 3, landscape(40, 30, 3));
    write_test_jpeg(dir.file("gray.jpg"), 24, 16, 1, landscape(24, 16, 1));
  }
  RunResult run(const std::vector<std::string>& words) { return run_pelmora(words, dir.path().string()); }
  TempDir dir;
};

// A number is first tried as a picture: 45 is announced, fails to open and only then becomes the
// weight. That leaves a line on standard error but is no failed picture, so the status is 1, the
// value for a run without failures. Status 2 means that at least one picture word failed.
TEST_F(Cli, WeightThenPicture) {
  const RunResult r = run({"45", "mountain.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("search for 45\nreading image 45\n"
                               "search for mountain.jpg\nreading image mountain.jpg\n"
                               "smoothing image with 45 weight\nwriting JPEG mountain.j45\n"
                               "doing compression\n") + banner);
  EXPECT_EQ(r.err, "can't open 45\n");
  // The two weight digits replace the last two characters of the input name, so mountain.jpg gives
  // mountain.j45.
  const DecodedJpeg d = decode_jpeg_for_check(dir.file("mountain.j45"));
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 40);
  EXPECT_EQ(d.height, 30);
  EXPECT_EQ(d.components, 3);
  EXPECT_TRUE(d.saw_jfif);
  EXPECT_FALSE(file_exists(dir.file("mountain.ps")));
}

// The weight is state of the run: 70 holds until a number changes it, and mountain.jpg is already
// written when 45 is read.
TEST_F(Cli, WeightAppliesOnlyToPicturesAfterIt) {
  const RunResult r = run({"mountain.jpg", "45", "gray.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string("search for mountain.jpg\nreading image mountain.jpg\n"
                               "smoothing image with 70 weight\nwriting JPEG mountain.j70\n"
                               "doing compression\n"
                               "search for 45\nreading image 45\n"
                               "search for gray.jpg\nreading image gray.jpg\n"
                               "smoothing image with 45 weight\nwriting JPEG gray.j45\n"
                               "doing compression\n") + banner);
  EXPECT_TRUE(file_exists(dir.file("mountain.j70")));
  const DecodedJpeg gray = decode_jpeg_for_check(dir.file("gray.j45"));
  EXPECT_EQ(gray.components, 1);
}

TEST_F(Cli, GrayscaleOptionWritesGray) {
  const RunResult r = run({"grayscale", "mountain.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(decode_jpeg_for_check(dir.file("mountain.j70")).components, 1);
}

TEST_F(Cli, UnreadableWords) {
  // This file opens but holds no JPEG data, so it fails later than the missing one. Both words
  // then go on to be tried as commands and are unknown there too.
  dir.write("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  const RunResult r = run({"missing.jpg", "notes.txt"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, std::string("search for missing.jpg\nreading image missing.jpg\n"
                               "unknown config. file command: missing.jpg\n"
                               "search for notes.txt\nreading image notes.txt\n"
                               "unknown config. file command: notes.txt\n") + banner);
  // The missing file, then libjpeg's refusal of a file that is not a JPEG.
  EXPECT_EQ(r.err.rfind("can't open missing.jpg\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Not a JPEG file"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\npelmora: 2 of 2 picture words failed\n")) << r.err;
  EXPECT_FALSE(file_exists(dir.file("notes.t70")));
}

TEST_F(Cli, OutputThatIsTheInputIsNotWritten) {
  // With weight 45 the name a.j45 maps to itself, so input and output are one file.
  std::filesystem::copy_file(dir.file("mountain.jpg"), dir.file("a.j45"));
  const std::vector<std::uint8_t> before = read_file_bytes(dir.file("a.j45"));
  const RunResult r = run({"45", "a.j45"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("writing JPEG a.j45\n"), std::string::npos);
  EXPECT_EQ(r.out.find("doing compression"), std::string::npos);
  // The word 45 counts among the 2 picture words but not among the failed ones.
  EXPECT_EQ(r.err, "can't open 45\npelmora: a.j45: not writing a.j45: it is the input picture\n"
                   "pelmora: 1 of 2 picture words failed\n");
  EXPECT_EQ(read_file_bytes(dir.file("a.j45")), before);
}

TEST_F(Cli, OutputLinkedToTheInputIsNotWritten) {
  // The two names differ but lead to one file, so comparing names would not be enough to protect
  // the input.
  std::filesystem::create_hard_link(dir.file("mountain.jpg"), dir.file("mountain.j45"));
  const std::vector<std::uint8_t> before = read_file_bytes(dir.file("mountain.jpg"));
  const RunResult r = run({"45", "mountain.jpg"});
  EXPECT_NE(r.err.find("not writing mountain.j45: it is the input picture\n"), std::string::npos);
  EXPECT_EQ(read_file_bytes(dir.file("mountain.jpg")), before);
}

TEST_F(Cli, OneCharacterNameGetsTheDigitsAppended) {
  std::filesystem::copy_file(dir.file("mountain.jpg"), dir.file("m"));
  const RunResult r = run({"m"});
  EXPECT_NE(r.out.find("writing JPEG m70\n"), std::string::npos) << r.out;
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("m70")).ok);
}

// A write that fails costs that output only: said on standard error, nothing
// left under a temporary name, and the run goes on with the next word.
TEST_F(Cli, WriteErrorCostsOnlyThatOutput) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  // /dev/full can be opened but fails writes with "no space left", so the error comes while
  // writing, not at opening. The link has to survive the run: renaming a finished file over it
  // would replace it.
  std::filesystem::create_symlink("/dev/full", dir.file("mountain.j70"));
  const RunResult r = run({"mountain.jpg", "gray.jpg"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pelmora: mountain.jpg: error writing mountain.j70: No space left on device\n"
                   "pelmora: 1 of 2 picture words failed\n");
  EXPECT_EQ(r.out, std::string("search for mountain.jpg\nreading image mountain.jpg\n"
                               "smoothing image with 70 weight\nwriting JPEG mountain.j70\n"
                               "doing compression\n"
                               "search for gray.jpg\nreading image gray.jpg\n"
                               "smoothing image with 70 weight\nwriting JPEG gray.j70\n"
                               "doing compression\n") + banner);
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("gray.j70")).ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("mountain.j70")));
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename().string().find(".pelmora-"), std::string::npos);
}

TEST_F(Cli, QualityOption) {
  const RunResult r = run({"quality", "100", "mountain.jpg"});
  const DecodedJpeg d = decode_jpeg_for_check(dir.file("mountain.j70"));
  // The decode is checked first because an empty set of tables would pass the loops below
  // unnoticed. At quality 100 libjpeg scales its table entries down to their minimum, 1.
  ASSERT_TRUE(d.ok);
  for (const auto& table : d.quant_tables)
    for (int v : table) EXPECT_EQ(v, 1);
}

// Unlike a number, debug is taken without a search line. The buffer lines come twice, once while
// reading and once while smoothing, each for 24 * 16 * 1 = 384 bytes. The printed weights satisfy
// 184 + 8 * 9 = 256.
TEST_F(Cli, DebugShowsTheDetail) {
  const RunResult r = run({"debug", "gray.jpg"});
  EXPECT_EQ(r.out, std::string("search for gray.jpg\nreading image gray.jpg\nJPEG image assumed\n"
                               "making a buffer 24 * 16 * 1\r\nmake-buf setting \nabout to malloc 384\n"
                               "smoothing image with 70 weight\nsmoothing image\n"
                               "center = 184, side weight = 9\n"
                               "making a buffer 24 * 16 * 1\r\nmake-buf setting \nabout to malloc 384\n"
                               "# comp 1, per_comp 1, per_row 24\n"
                               "writing JPEG gray.j70\ndoing compression\n") + banner);
}

}  // namespace
