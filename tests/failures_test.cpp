// Failures are never silent: the built pelmora's exit status, the last line on
// standard error, the order of a log of both streams, stages that cannot do their
// work, picture names taken as keywords, and PostScript pages that cannot be made.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char* const banner =
    "\npelmora - centre-weighted smoothing of JPEG, GIF, BMP and Targa pictures\n"
    "Copyright (c) the pelmora developers; free to use, copy and change.\n"
    "JPEG coding by libjpeg-turbo.\n";

// A smooth gradient: large pictures stay small on disk.
std::vector<unsigned char> gradient(int w, int h, int comps) {
  std::vector<unsigned char> s;
  s.reserve(static_cast<std::size_t>(w) * h * comps);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) s.push_back(static_cast<unsigned char>((x / 8 + y / 8 + c * 40) % 256));
  return s;
}

bool ends_with(const std::string& text, const std::string& tail) { return text.ends_with(tail); }

class Failures : public testing::Test {
 protected:
  std::string picture(const std::string& name, int w = 24, int h = 16) {
    write_test_jpeg(dir.file(name), w, h, 3, gradient(w, h, 3));
    return name;
  }
  RunResult run(const std::vector<std::string>& words, const RunSurroundings& s = {}) {
    return run_pelmora(words, dir.path().string(), s);
  }
  TempDir dir;
};

struct StatusCase {
  const char* name;
  std::vector<std::string> words;
  int status;
  const char* last_error_line;  // empty: no count of failed words
};
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class ExitStatus : public Failures, public testing::WithParamInterface<StatusCase> {};

TEST_P(ExitStatus, TellsWhetherEveryWordDidItsJob) {
  const StatusCase& c = GetParam();
  picture("pic.jpg");
  dir.write("notes.txt", {'h', 'i', '\n'});
  dir.write("45.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  const RunResult r = run(c.words);
  EXPECT_EQ(r.status, c.status);
  if (*c.last_error_line == '\0')
    EXPECT_EQ(r.err.find("picture words failed"), std::string::npos) << r.err;
  else
    EXPECT_TRUE(ends_with(r.err, c.last_error_line)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExitStatus, testing::Values(
    StatusCase{"a_picture", {"pic.jpg"}, 1, ""},
    // 45 names no file but is a good weight: it did its job.
    StatusCase{"weight_then_picture", {"45", "pic.jpg"}, 1, ""},
    StatusCase{"options_and_a_picture", {"contrast", "box", "5", "pic.jpg"}, 1, ""},
    StatusCase{"missing_file", {"missing.jpg"}, 2, "\npelmora: 1 of 1 picture words failed\n"},
    StatusCase{"not_a_picture", {"pic.jpg", "notes.txt"}, 2, "\npelmora: 1 of 2 picture words failed\n"},
    StatusCase{"weight_out_of_range", {"100", "pic.jpg", "0"}, 2, "\npelmora: 2 of 3 picture words failed\n"},
    // A file that cannot be read fails even when its name also reads as a weight.
    StatusCase{"unreadable_file_named_like_a_weight", {"45.jpg", "pic.jpg"}, 2,
               "\npelmora: 1 of 2 picture words failed\n"}),
  [](const testing::TestParamInfo<StatusCase>& p) { return std::string{p.param.name}; });

// Every failed word has exactly one line on standard error that names it and says
// why (the reader's refusal, the library's message, the system's reason), whatever
// --quiet says and in word order with --jobs; the library's warning names its
// picture. The readers' "can't open" lines stay, except under --quiet, where a word
// that then sets the weight says nothing at all.
struct OneLineCase {
  const char* name;
  std::vector<std::string> long_options;
  bool quiet;
};
void PrintTo(const OneLineCase& c, std::ostream* os) { *os << c.name; }

class OneLine : public Failures, public testing::WithParamInterface<OneLineCase> {};

TEST_P(OneLine, ForEveryFailedWord) {
  const OneLineCase& c = GetParam();
  dir.write("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  std::vector<std::uint8_t> bmp{'B', 'M'};  // an info header of 5 bytes: refused
  bmp.resize(14);
  for (const std::uint8_t b : {5, 0, 0, 0, 0, 0, 0, 0}) bmp.push_back(b);
  dir.write("im.bmp", bmp);
  std::vector<unsigned char> noise(64 * 64 * 3);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 2654435761u >> 24);
  write_test_jpeg(dir.file("whole.jpg"), 64, 64, 3, noise);  // mostly scan data
  std::vector<std::uint8_t> cut = read_file_bytes(dir.file("whole.jpg"));
  cut.resize(cut.size() * 2 / 3);  // ends in the scan: the library warns and pads
  dir.write("cut.jpg", cut);
  picture("meadow.jpg");
  fs::create_directory(dir.path() / "meadow.j45");  // its output cannot be opened
  picture("photo.jpg");
  std::vector<std::string> words = c.long_options;
  for (const char* w : {"45", "./notes.txt", "./im.bmp", "missing.jpg", "./cut.jpg", "./meadow.jpg", "100",
                        "./photo.jpg"})
    words.push_back(w);
  const RunResult r = run(words);
  EXPECT_EQ(r.status, 2);
  const auto said = [&](const std::string& name) { return c.quiet ? "" : "can't open " + name + "\n"; };
  EXPECT_EQ(r.err, said("45") +
                       "pelmora: ./notes.txt: Not a JPEG file: starts with 0x68 0x65\n"
                       "pelmora: ./im.bmp: BMP - bad header\n" +
                       said("missing.jpg") +
                       "pelmora: missing.jpg: can't open it (No such file or directory), and it is no"
                       " option or weight\n"
                       "pelmora: ./cut.jpg: Premature end of JPEG file\n" +
                       said("./meadow.j45") +
                       "pelmora: ./meadow.jpg: can't open ./meadow.j45: Is a directory\n" +
                       said("100") +
                       "pelmora: 100: center weight 100 must be < 100 and > 0\n"
                       "pelmora: 5 of 8 picture words failed\n");
  // The lines of standard output stay as they are.
  if (!c.quiet) {
    EXPECT_NE(r.out.find("reading image ./im.bmp\nBMP - bad header\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unknown config. file command: missing.jpg\n"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("photo.j45")).ok);
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("cut.j45")).ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, OneLine, testing::Values(
    OneLineCase{"one_at_a_time", {}, false},
    OneLineCase{"quiet", {"--quiet"}, true},
    OneLineCase{"jobs", {"--jobs=3"}, false},
    OneLineCase{"quiet_jobs", {"--quiet", "--jobs=3"}, true}),
  [](const testing::TestParamInfo<OneLineCase>& p) { return std::string{p.param.name}; });

TEST_F(Failures, UnderQuietAWeightWordSaysNothing) {
  picture("pic.jpg");
  for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
    const RunResult r = run({"--quiet", jobs, "45", "pic.jpg", "12", "pic.jpg"});
    EXPECT_EQ(r.status, 1) << jobs;
    EXPECT_EQ(r.out, "") << jobs;
    EXPECT_EQ(r.err, "") << jobs;
  }
}

TEST_F(Failures, AWeightWordThatNamesABrokenFileStillSetsTheWeight) {
  picture("pic.jpg");
  dir.write("45.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  const RunResult r = run({"45.jpg", "pic.jpg"});
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("pic.j45")).ok);
}

// A log of both streams reads in the order of the work.
TEST_F(Failures, MessagesOfBothStreamsComeInTheOrderOfTheWork) {
  picture("a.jpg");
  picture("b.jpg");
  RunSurroundings s;
  s.merge_stderr = true;
  const RunResult r = run({"a.jpg", "missing.jpg", "quality", "10", "b.jpg"}, s);
  EXPECT_EQ(r.out, std::string("search for a.jpg\nreading image a.jpg\n"
                               "smoothing image with 70 weight\nwriting JPEG a.j70\ndoing compression\n"
                               "search for missing.jpg\nreading image missing.jpg\n"
                               "can't open missing.jpg\n"
                               "unknown config. file command: missing.jpg\n"
                               "pelmora: missing.jpg: can't open it (No such file or directory), and it"
                               " is no option or weight\n"
                               "search for b.jpg\nreading image b.jpg\n"
                               "smoothing image with 70 weight\nwriting JPEG b.j70\ndoing compression\n"
                               "pelmora: b.j70: Caution: quantization tables are too coarse for baseline"
                               " JPEG\n") +
                       banner + "pelmora: 1 of 3 picture words failed\n");
}

// With too little memory for a second block, a quarter turn of the whole picture
// (after blank borders are trimmed, which needs the whole picture) cannot be made:
// the picture is given up rather than written unturned. Without the trim, a JPEG's
// rows go straight into the turned block, and the same memory is enough.
TEST_F(Failures, TurnWithoutMemoryWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit and the address sanitizer do not mix";
#endif
  picture("big.jpg", 6000, 6000);  // 108 MB decoded
  picture("small.jpg", 32, 24);
  RunSurroundings s;
  s.address_space_limit = 200L << 20;  // room for one picture, not for a turned copy
  const RunResult r = run({"crop_blank", "rotate", "90", "big.jpg", "small.jpg"}, s);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pelmora: big.jpg: turning failed (no memory for the turned picture);"
                   " nothing was written for it\n"
                   "pelmora: 1 of 2 picture words failed\n");
  EXPECT_EQ(r.out.find("smoothing image with 70 weight\nwriting JPEG big.j70"), std::string::npos);
  EXPECT_FALSE(file_exists(dir.file("big.j70")));
  const DecodedJpeg small = decode_jpeg_for_check(dir.file("small.j70"));
  EXPECT_EQ(small.width, 24);  // turned

  const RunResult turned = run({"rotate", "90", "big.jpg"}, s);
  EXPECT_EQ(turned.status, 1) << turned.err;
  EXPECT_EQ(decode_jpeg_for_check(dir.file("big.j70")).width, 6000);
}

TEST_F(Failures, ScaleBeyondTheBudgetWritesNothing) {
  picture("pic.jpg", 100, 100);
  const RunResult r = run({"--max-pixels=10000", "scale", "2", "pic.jpg"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(ends_with(r.err, "pelmora: pic.jpg: a picture of 200 x 200 pixels is more than the limit of"
                               " 10000 pixels (--max-pixels=N); scaling failed (beyond the pixel budget);"
                               " nothing was written for it\npelmora: 1 of 1 picture words failed\n"))
      << r.err;
  EXPECT_FALSE(file_exists(dir.file("pic.j70")));
}

// What the settings ask for and get is no failure.
struct RefusalCase {
  const char* name;
  std::vector<std::string> options;
  const char* line;    // printed on standard output
  const char* output;  // the JPEG written
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AskedFor : public Failures, public testing::WithParamInterface<RefusalCase> {};

TEST_P(AskedFor, IsNoFailure) {
  const RefusalCase& c = GetParam();
  picture("pic.jpg");
  std::vector<std::string> words = c.options;
  words.push_back("pic.jpg");
  const RunResult r = run(words);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.find("failed"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
  EXPECT_TRUE(decode_jpeg_for_check(dir.file(c.output)).ok);
}

INSTANTIATE_TEST_SUITE_P(Cases, AskedFor, testing::Values(
    RefusalCase{"weight_leaving_no_neighbour_weight", {"98"},
                "EXITING: box = 3, center = 256, side weight = 0\n", "pic.j98"},
    RefusalCase{"box_of_one", {"box", "1"}, "smoothing image with 70 weight\n", "pic.j70"},
    RefusalCase{"scale_out_of_range_is_ignored", {"scale", "5"},
                "smoothing image with 70 weight\nwriting JPEG", "pic.j70"},
    RefusalCase{"scale_to_no_rows", {"scale", "0.0004"},
                "failed to allocate buffer for scaling the image\n", "pic.j70"},
    RefusalCase{"blank_all_over", {"crop_blank", "crop_trigger", "101"},
                "cropping blank boarders below 101 percent\n", "pic.j70"}),
  [](const testing::TestParamInfo<RefusalCase>& p) { return std::string{p.param.name}; });

// In a folder of pictures, `pelmora *.jpg` takes boxer.jpg as `box` with c.jpg as its
// value, topaz.jpg as `top` with z.jpg, contrasty.jpg as `contrast`: each is said and
// fails, and ./ before the pictures taken as options mends them all.
TEST_F(Failures, PicturesNamedLikeKeywordsAreNotLostWithoutAWord) {
  for (const char* name : {"boxer.jpg", "c.jpg", "contrasty.jpg", "plain.jpg", "topaz.jpg", "z.jpg"})
    picture(name);
  const RunResult r = run({"boxer.jpg", "c.jpg", "contrasty.jpg", "plain.jpg", "topaz.jpg", "z.jpg"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "pelmora: boxer.jpg: taken as the option box; to name the picture, write ./boxer.jpg\n"
            "pelmora: c.jpg: taken as the value of box (boxer.jpg was taken as that option); write"
            " ./boxer.jpg and both are pictures\n"
            "pelmora: contrasty.jpg: taken as the option contrast; to name the picture, write"
            " ./contrasty.jpg\n"
            "pelmora: topaz.jpg: taken as the option top; to name the picture, write ./topaz.jpg\n"
            "pelmora: z.jpg: taken as the value of top (topaz.jpg was taken as that option); write"
            " ./topaz.jpg and both are pictures\n"
            "pelmora: 5 of 6 picture words failed\n");
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("plain.j70")).ok);
  const RunResult safe = run({"./boxer.jpg", "./c.jpg", "./contrasty.jpg", "./plain.jpg", "./topaz.jpg", "./z.jpg"});
  EXPECT_EQ(safe.status, 1);
  EXPECT_EQ(safe.err, "");
  for (const char* out : {"boxer.j70", "c.j70", "contrasty.j70", "plain.j70", "topaz.j70", "z.j70"})
    EXPECT_TRUE(decode_jpeg_for_check(dir.file(out)).ok) << out;
}

// The advice of a picture taken as an option or a value mends the command line when
// it is followed, names that need quotes included.
struct AdviceCase {
  const char* name;
  std::vector<std::string> words;
  const char* error;                  // standard error, whole
  std::vector<std::string> followed;  // the words as the advice has them
};
void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.name; }

class Advice : public Failures, public testing::WithParamInterface<AdviceCase> {};

TEST_P(Advice, MendsTheCommandLine) {
  const AdviceCase& c = GetParam();
  for (const char* name : {"a.jpg", "boxer.jpg", "top photo.jpg", "my photo.jpg"}) picture(name);
  const RunResult r = run(c.words);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, c.error);
  std::vector<std::string> with_jobs = c.words;
  with_jobs.insert(with_jobs.begin(), "--jobs=2");
  EXPECT_EQ(run(with_jobs).err, c.error) << "--jobs=2";
  const RunResult mended = run(c.followed);
  EXPECT_EQ(mended.status, 1) << mended.err;
  EXPECT_EQ(mended.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, Advice, testing::Values(
    AdviceCase{"value_missing", {"quality", "./boxer.jpg", "a.jpg"},
               "pelmora: ./boxer.jpg: taken as the value of quality; give quality a value before it, as in"
               " quality 75 ./boxer.jpg\npelmora: 1 of 2 picture words failed\n",
               {"quality", "75", "./boxer.jpg", "a.jpg"}},
    AdviceCase{"value_missing_before_a_name_with_a_space", {"rotate", "my photo.jpg"},
               "pelmora: my photo.jpg: taken as the value of rotate; give rotate a value before it, as in"
               " rotate 90 'my photo.jpg'\npelmora: 1 of 1 picture words failed\n",
               {"rotate", "90", "my photo.jpg"}},
    AdviceCase{"option_with_a_space", {"top photo.jpg", "a.jpg"},
               "pelmora: top photo.jpg: taken as the option top; to name the picture, write"
               " './top photo.jpg'\n"
               "pelmora: a.jpg: taken as the value of top (top photo.jpg was taken as that option); write"
               " './top photo.jpg' and both are pictures\npelmora: 2 of 2 picture words failed\n",
               {"./top photo.jpg", "a.jpg"}}),
  [](const testing::TestParamInfo<AdviceCase>& p) { return std::string{p.param.name}; });

TEST_F(Failures, PostScriptPageThatCannotBeMadeIsSaid) {
  picture("pic.jpg");
  fs::create_directory(dir.path() / "pic.ps");
  const RunResult r = run({"postscript", "pic.jpg"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "can't open pic.ps\npelmora: pic.jpg: can't open pic.ps: Is a directory\n"
                   "pelmora: 1 of 1 picture words failed\n");
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("pic.j70")).ok);  // the JPEG is still written
}

// The page's name is cut at the first dot of the file's own name, so pictures in
// folders with dots, or named with ./, each get a page of their own beside them.
TEST_F(Failures, PostScriptNamesComeFromTheFileNameOnly) {
  fs::create_directories(dir.path() / "v1.2");
  picture("v1.2/photo.jpg");
  picture("a.jpg");
  picture("b.jpg");
  const RunResult r = run({"postscript", "./a.jpg", "./b.jpg", "v1.2/photo.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Writing PS file ./a.ps\n"), std::string::npos);
  for (const char* page : {"a.ps", "b.ps", "v1.2/photo.ps"})
    EXPECT_GT(fs::file_size(dir.path() / page), 0u) << page;
  EXPECT_FALSE(fs::exists(dir.path() / ".ps"));
  EXPECT_FALSE(fs::exists(dir.path() / "v1.ps"));
}

}  // namespace
