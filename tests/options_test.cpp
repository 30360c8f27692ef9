/*
 * These tests check how command words turn into settings. Three tables feed single words or angles
 * to comp_cmd, check_angle and read_int_word, the parts that need no global state. The CheckArg
 * tests then send whole word lists through interpret to check_arg and read the result from the
 * global settings, so those must be put back to their defaults before each list. The last test
 * runs the built program without words and compares the help text.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/options.h"
#include "base/settings.h"
#include "base/guards.h"
#include "base/image_types.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"

namespace {

// shortest is how many leading letters must agree, whatever their case, and match is the expected
// return value. With shortest 6, "graysc" is accepted for grayscale and "grays" is not. Letters
// past the keyword don't count against a word, so "scales" and even "top10.jpg" match.
struct MatchCase { const char* word; const char* keyword; int shortest; int match; };
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.word << " against " << c.keyword; }
class CompCmd : public testing::TestWithParam<MatchCase> {};
TEST_P(CompCmd, MatchesOnTheShortestForm) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(comp_cmd(c.word, c.keyword, c.shortest), c.match) << c.word;
}
INSTANTIATE_TEST_SUITE_P(Cases, CompCmd, testing::Values(
    MatchCase{"scale", "scale", 5, 1}, MatchCase{"SCALE", "scale", 5, 1},
    MatchCase{"scales", "scale", 5, 1}, MatchCase{"scale.jpg", "scale", 5, 1},
    MatchCase{"scal", "scale", 5, 0}, MatchCase{"graysc", "grayscale", 6, 1},
    MatchCase{"grays", "grayscale", 6, 0}, MatchCase{"top10.jpg", "top", 3, 1},
    MatchCase{"deb", "debug", 4, 0}, MatchCase{"DeBuG", "debug", 4, 1},
    MatchCase{"postscri", "postscript", 8, 1}, MatchCase{"postscrx", "postscript", 8, 0},
    MatchCase{"", "box", 3, 0}, MatchCase{"bo", "box", 3, 0}));

struct AngleCase { int angle; int rotation; };
void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.angle << " degrees"; }
class CheckAngle : public testing::TestWithParam<AngleCase> {};
// The turn changes just above 45, 135 and 225 degrees: 45 gives rotate_0 and 46 gives rotate_90.
// There is no rounding up to a full turn, so 350 stays rotate_270, while 360 is rotate_0 and 450
// counts as 450 - 360 = 90. Negative angles, down to INT_MIN, give rotate_0.
TEST_P(CheckAngle, MapsToQuarterTurns) {
  EXPECT_EQ(check_angle(GetParam().angle), GetParam().rotation) << GetParam().angle;
}
INSTANTIATE_TEST_SUITE_P(Cases, CheckAngle, testing::Values(
    AngleCase{0, rotate_0}, AngleCase{30, rotate_0}, AngleCase{45, rotate_0},
    AngleCase{46, rotate_90}, AngleCase{90, rotate_90}, AngleCase{135, rotate_90},
    AngleCase{136, rotate_180}, AngleCase{180, rotate_180}, AngleCase{225, rotate_180},
    AngleCase{226, rotate_270}, AngleCase{270, rotate_270}, AngleCase{300, rotate_270},
    AngleCase{350, rotate_270}, AngleCase{360, rotate_0}, AngleCase{450, rotate_90},
    AngleCase{-90, rotate_0}, AngleCase{-270, rotate_0}, AngleCase{INT_MIN, rotate_0}));

struct IntCase { const char* word; bool ok; int value; };
void PrintTo(const IntCase& c, std::ostream* os) { *os << c.word; }
class ReadIntWord : public testing::TestWithParam<IntCase> {};
TEST_P(ReadIntWord, ReadsLikePercentI) {
  const IntCase& c = GetParam();
  // No row expects -12345, so a call that reports success without storing a number fails the check
  // below.
  int v = -12345;
  EXPECT_EQ(read_int_word(c.word, &v), c.ok) << c.word;
  // After a refused word the test asks nothing about v; the 0 in those rows is only a filler.
  if (c.ok) {
    EXPECT_EQ(v, c.value) << c.word;
  }
}
// The prefix picks the base and reading stops at the first character that doesn't fit: "010" is
// octal 8, and "08" stops at the 8 and gives 0. Numbers out of range are clamped, not wrapped:
// 4294967341 is 2^32 + 45, which would become 45 if cut to 32 bits, but INT_MAX is expected.
INSTANTIATE_TEST_SUITE_P(Cases, ReadIntWord, testing::Values(
    IntCase{"45", true, 45}, IntCase{"-5", true, -5}, IntCase{"+7", true, 7},
    IntCase{"0x20", true, 32}, IntCase{"010", true, 8}, IntCase{"08", true, 0},
    IntCase{"0x", true, 0}, IntCase{"10px", true, 10}, IntCase{"7abc", true, 7},
    IntCase{"abc", false, 0}, IntCase{"", false, 0}, IntCase{"-", false, 0},
    IntCase{"99999999999999999999", true, INT_MAX}, IntCase{"-99999999999", true, INT_MIN},
    IntCase{"4294967341", true, INT_MAX}));

// Runs check_arg over the words the way main does, from fresh defaults.
void interpret(std::vector<std::string> words) {
  // The program name takes slot 0, where the loop below doesn't look. It has to go in before the
  // pointers are collected, because inserting moves the strings and would leave earlier c_str()
  // pointers dangling.
  words.insert(words.begin(), "pelmora");
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  const int argc = static_cast<int>(argv.size());
  // check_arg gets the address of n so that it can step over a value word it has used; the loop's
  // own ++n then moves to the next unread word.
  for (int n = 1; n < argc; ++n) check_arg(argv.data(), &n, argc);
}

// Every test starts from the defaults and leaves them behind.
class CheckArg : public testing::Test {
 protected:
  // The settings are globals shared by the whole test program. The rotation is set here by hand as
  // well, so that a rotate case can't leak into the next one.
  void SetUp() override {
    init_conditions();
    image_rotation = rotate_0;
  }
  void TearDown() override {
    init_conditions();
    image_rotation = rotate_0;
  }
};

// setting points at the global itself, so it is read after interpret has run and shows the new
// value.
struct SettingCase {
  std::vector<std::string> words;
  int* setting;
  int expected;
};

TEST_F(CheckArg, IntegerSettings) {
  // Refused values leave the default: box takes 10 but 11 and 0 leave 3. scale is kept in
  // thousandths, so 0.5 becomes 500 and 0.0004 is cut to 0, while 3.5 is refused and leaves 1000.
  // debug counts its uses, hence 2 for two words.
  const std::vector<SettingCase> cases = {
      {{"box", "10"}, &box_size, 10},          {{"box", "11"}, &box_size, 3},
      {{"box", "0"}, &box_size, 3},            {{"box", "1"}, &box_size, 1},
      {{"box", "x"}, &box_size, 3},            {{"scale", "3"}, &scale_factor, 3000},
      {{"scale", "3.5"}, &scale_factor, 1000}, {{"scale", "0"}, &scale_factor, 1000},
      {{"scale", "0.5"}, &scale_factor, 500},  {{"scale", "0.01"}, &scale_factor, 10},
      {{"scale", "0.0004"}, &scale_factor, 0}, {{"scale", "nan"}, &scale_factor, 1000},
      {{"scale", "half"}, &scale_factor, 1000}, {{"quality", "5"}, &image_quality, 5},
      {{"qual", "-3"}, &image_quality, -3},    {{"quality"}, &image_quality, 75},
      {{"quality", "best"}, &image_quality, 75}, {{"left", "0x10"}, &left_boarder, 16},
      {{"right", "-4"}, &right_boarder, -4},   {{"top", "10px"}, &top_boarder, 10},
      {{"bottom", "3"}, &bottom_boarder, 3},   {{"crop_trig", "-7"}, &crop_trigger, -7},
      {{"top", "99999999999"}, &top_boarder, INT_MAX},
      {{"rotate", "90"}, &image_rotation, rotate_90},
      {{"rotate", "-90"}, &image_rotation, rotate_0},
      {{"rotate", "300"}, &image_rotation, rotate_270},
      {{"rotate", "left"}, &image_rotation, rotate_0},
      {{"DEBUG", "debug"}, &debugging, 2},     {{"grayscale"}, &gray_scale, 1},
      {{"postscript"}, &postscript, 1},        {{"crop_blank"}, &crop_blank, 1},
      {{"contrast"}, &contrast_correct_image, 1},
  };
  for (const SettingCase& c : cases) {
    // The framework calls SetUp once per test, not per row. Without this call the row "scale 3.5"
    // would find the 3000 left by "scale 3" instead of the default 1000.
    SetUp();
    interpret(c.words);
    // The row with "quality" alone has no second word, so the message must test the size before it
    // reads words[1].
    EXPECT_EQ(*c.setting, c.expected) << c.words[0] << " " << (c.words.size() > 1 ? c.words[1] : "");
  }
}

TEST_F(CheckArg, RealSettingsAndTheirRanges) {
  // Each row checks both limits, so a word that changed the wrong one would show. 0 and 100 are
  // both accepted and 100.5 is not. The limits aren't compared with each other: lower_contrast 100
  // is stored although upper is 99.
  struct Case { std::vector<std::string> words; float upper, lower; };
  const std::vector<Case> cases = {
      {{"upper_contrast", "0"}, 0.0f, 3.0f},     {{"lower_contrast", "0"}, 99.0f, 3.0f},
      {{"upper_co", "100"}, 100.0f, 3.0f},       {{"lower_co", "100"}, 99.0f, 100.0f},
      {{"upper_contrast", "100.5"}, 99.0f, 3.0f}, {{"lower_contrast", "100.5"}, 99.0f, 3.0f},
      {{"lower_contrast", "2.5e0"}, 99.0f, 2.5f}, {{"upper_contrast", "x"}, 99.0f, 3.0f},
  };
  for (const Case& c : cases) {
    SetUp();
    interpret(c.words);
    EXPECT_FLOAT_EQ(contrast_upper, c.upper) << c.words[0] << " " << c.words[1];
    EXPECT_FLOAT_EQ(contrast_lower, c.lower) << c.words[0] << " " << c.words[1];
  }
}

TEST_F(CheckArg, ValueWordIsAlwaysConsumed) {
  StreamCapture out{1};
  // Both values are out of range and yet used up. Had 45 or 9 been tried on its own, it would have
  // become the weight, and the attempt to read it as a picture would have printed a "search for"
  // line.
  interpret({"box", "45", "scale", "9"});  // neither value is tried as a weight or picture
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(center_weight, 70);
  EXPECT_EQ(box_size, 3);
}

TEST_F(CheckArg, ValueOptionAsLastWordChangesNothing) {
  // The array ends right after "quality", without a closing null, so check_arg has to compare the
  // index with the count of 2 before it reaches for a value. It returns 0 and leaves n on the
  // option.
  const char* argv[] = {"pelmora", "quality"};
  int n = 1;
  EXPECT_EQ(check_arg(argv, &n, 2), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(image_quality, 75);
}

TEST_F(CheckArg, WordNamedLikeAnOptionTakesTheNextWord) {
  // The first three letters match the option top, so the word isn't taken as a picture and 12
  // becomes the top crop.
  interpret({"top10.jpg", "12"});
  EXPECT_EQ(top_boarder, 12);
}

TEST_F(CheckArg, BareNumbersSetTheWeight) {
  // tail: the word's line on standard output; failed: its failed word's line.
  struct Case { std::string word; int weight; std::string tail; std::string failed; };
  // A bare word is tried as a picture first and as a weight only when it can't be opened, so even
  // "45" prints the search lines and "can't open". The weight must lie in 1 to 99. 99999999999 is
  // clamped to 2147483647 before the range check, which is why that number appears in the message.
  const std::vector<Case> cases = {
      {"45", 45, "", ""},
      {"0x20", 32, "", ""},
      {"7abc", 7, "", ""},
      {"100", 70, "center weight 100 must be < 100 and > 0\n",
       "pelmora: 100: center weight 100 must be < 100 and > 0\n"},
      {"0", 70, "center weight 0 must be < 100 and > 0\n", "pelmora: 0: center weight 0 must be < 100 and > 0\n"},
      {"-5", 70, "center weight -5 must be < 100 and > 0\n",
       "pelmora: -5: center weight -5 must be < 100 and > 0\n"},
      {"99999999999", 70, "center weight 2147483647 must be < 100 and > 0\n",
       "pelmora: 99999999999: center weight 2147483647 must be < 100 and > 0\n"},
      {"missing.jpg", 70, "unknown config. file command: ",
       "pelmora: missing.jpg: can't open it (No such file or directory), and it is no option or weight\n"},
  };
  TempDir dir;
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const Case& c : cases) {
    // Without the reset, the row "100" would find the 7 set by "7abc" instead of the default 70.
    SetUp();
    const std::string bare = c.word;  // no file of that name in the empty folder
    StreamCapture out{1};
    StreamCapture err{2};
    interpret({bare});
    const std::string printed = out.text();
    EXPECT_EQ(center_weight, c.weight) << c.word;
    std::string expected = "search for " + bare + "\nreading image " + bare + "\n" + c.tail;
    // This message ends with the word itself, which the table leaves out, so it is added here.
    if (c.tail == "unknown config. file command: ") expected += bare + "\n";
    EXPECT_EQ(printed, expected) << c.word;
    EXPECT_EQ(err.text(), "can't open " + bare + "\n" + c.failed) << c.word;
  }
  // The working folder belongs to the whole process, so later tests need it put back. The checks
  // in the loop are EXPECT, not ASSERT, so a failed row can't return before this line.
  std::filesystem::current_path(home);
}

TEST(Help, NoWordsPrintsTheHelpAndExitsZero) {
  TempDir dir;
  const RunResult r = run_pelmora({}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string expected =
      "\npelmora <options> picture_file <more_pictures>\n"
      " options: contrast, grayscale, postscript, crop_blank,# (center_weight)\n"
      "        : crop_trigger, debug, quality (1..99)\n"
      " options: <left|right|top|bottom|box #>\n"
      " options: scale # (# is the factor 0.01 .. 3.0)\n"
      " options: upper_contrast #, lower_contrast #\n"
      "default weight = 70, out_file = infile + modified extension\n"
      " ie pelmora 45 mountain.jpg  the out_file will be mountain.j45\n"
      " The box is the box to smooth over, default is 3 * 3\n"
      " the left,right,top,bottom arguements allow you to crop the image\n"
      " ie pelmora bikes.jpg top 10 left 5  would crop 10 pixels from the top and 5\n"
      " pixels from the bottom.  The cropping should occure on 16 pixel boundaries\n"
      " to prevent extra errors from being added to the JPEG image\n"
      "This program reads a image files (color or grayscale), and smooths\n"
      " the pixels based upon a center weigth.  The center weight is the\n"
      " amount of weight to put on the center pixel.  The remainder is taken\n"
      " from the surrounding 8 pixels (ie 3 * 3 cell smoothing)\n"
      "Contrast is for contrast enhancement for printing; defaults are 3%, 99%\n"
      "JPEG, GIF, BMP, Targa images supported\n";
  // The whole text is compared, so any change of wording or spacing in the help must be made here
  // too.
  EXPECT_EQ(r.out, expected);
}

}  // namespace
