/*
 * Exercises write_ps by reading back the file it produces and comparing header, page placement,
 * run-length hex data, status and console output with expected text. Many tests hand a record to
 * write_picture and cut the data out of the returned text, while those that depend on the file
 * name run inside InDirectory. The rendering tests pass the file to Ghostscript and compare device
 * pixels with the record's samples, which checks encoder, prolog and rotation together. Captured
 * streams, the working directory and the noted failures belong to the whole process, so tests must
 * not overlap, and those that inspect failures call forget_failures first.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/guards.h"
#include "base/word_failure.h"
#include "io/ps_writer.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

namespace {

using Samples = std::vector<unsigned char>;
using Picture = TestPicture;


std::string read_text(const std::string& name) {
  const std::vector<std::uint8_t> bytes = read_file_bytes(name);
  return {bytes.begin(), bytes.end()};
}

// A newline at the very end adds no empty last element, because getline finds nothing after it.
// Tests that care about a surplus final line break must therefore look at the raw text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in{text};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The hex data between the image operator line and the closing lines.
std::string data_section(const std::string& text) {
  // Gray files end the data procedure with a brace just before image, a sequence of 8 characters.
  // When it is absent the file must be a colour one, whose marker is 12 characters long. The text
  // must contain one of the two markers, since a failed search is not detected here.
  std::size_t start = text.find("}\nimage\n");
  start = start == std::string::npos ? text.find("\ncolorimage\n") + 12 : start + 8;
  // Searching from the back finds the closing lines themselves. The newline before grestore
  // belongs to the marker, so the returned data does not include it.
  const std::size_t end = text.rfind("\ngrestore\nshowpage\n%%Trailer\n");
  return text.substr(start, end - start);
}

// Lets encoded rows be compared whatever their length, since the writer breaks the hex digits into
// lines of 60.
std::string without_newlines(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
  return s;
}

struct Written {
  // Zero means success. The tests below expect 1 when the file cannot be created, 2 or 3 for a
  // sample range that is too large or too small, 4 for a write error and 5 for a record without a
  // picture.
  int status;
  std::string text;  // the file
  std::string out;   // standard output meanwhile
};

// The file is read while dir still exists, because the return value is built before the locals are
// destroyed. Standard output is captured from before the call, so the colour message and the
// rescaling warning end up in out.
Written write_picture(image_strct& img, const std::string& name = "picture.ps") {
  TempDir dir;
  const std::string path = dir.file(name);
  StreamCapture cap{1};
  const int status = write_ps(&img, path.c_str());
  return {status, read_text(path), cap.text()};
}

// Runs the writer with a relative name inside a fresh directory, as the
// pipeline does, so that the title stem depends on the name alone.
struct InDirectory {
  // Both members are built before this body runs, so saved holds the directory that was current
  // before the change.
  InDirectory() : saved(std::filesystem::current_path()) {
    std::filesystem::current_path(dir.path());
  }
  // The body of a destructor runs before the members are destroyed, so the process has left the
  // temporary directory by the time dir goes away.
  ~InDirectory() { std::filesystem::current_path(saved); }
  TempDir dir;
  std::filesystem::path saved;
};

// The decoder each file carries. A count byte n up to 127 means that n + 1 literal bytes follow,
// and a larger one means that the next byte is repeated 256 - n times: 02 is followed by three
// bytes, fd by one byte used three times. The readstring defined here replaces the built-in
// operator and keeps decoding into the rest of the row string until it is full, so a run must not
// cross the end of a row string.
const char* const prolog =
    "/rlestr1 1 string def\n"
    "/readrlestring {\n"
    "  /rlestr exch def\n"
    "  currentfile rlestr1 readhexstring pop\n"
    "  0 get\n"
    "  dup 127 le {\n"
    "    currentfile rlestr 0\n"
    "    4 3 roll\n"
    "    1 add  getinterval\n"
    "    readhexstring pop\n"
    "    length\n"
    "  } {\n"
    "    256 exch sub dup\n"
    "    currentfile rlestr1 readhexstring pop\n"
    "    0 get\n"
    "    exch 0 exch 1 exch 1 sub {\n"
    "      rlestr exch 2 index put\n"
    "    } for\n"
    "    pop\n"
    "  } ifelse\n"
    "} bind def\n"
    "/readstring {\n"
    "  dup length 0 {\n"
    "    3 copy exch\n"
    "    1 index sub\n"
    "    getinterval\n"
    "    readrlestring\n"
    "    add\n"
    "    2 copy le { exit } if\n"
    "  } loop\n"
    "  pop pop\n"
    "} bind def\n";

TEST(WritePs, GrayFileByteForByte) {
  // At 0.96 points a pixel the picture measures 1.92 by 2.88 points and is centred in an area of
  // 612 by 762: (612 - 1.92) / 2 = 305.04 and (762 - 2.88) / 2 = 379.56. The bounding box cuts the
  // lower corner to 305 379 and rounds the upper one, 306.96 382.44, to 307 382. The rows encode
  // as 01 00ff, fe 10 and 01 abcd.
  Picture p{2, 3, 1, {0x00, 0xff, 0x10, 0x10, 0xab, 0xcd}};
  InDirectory here;
  StreamCapture cap{1};
  ASSERT_EQ(write_ps(&p.img, "small.ps"), 0);
  EXPECT_EQ(cap.text(), "");
  const std::string expected = std::string{
      "%!PS-Adobe-2.0 EPSF-2.0\n"
      "%%Creator: pelmora\n"
      "%%Title: small.ps\n"
      "%%Pages: 1\n"
      "%%BoundingBox: 305 379 307 382\n"
      "%%EndComments\n"} +
      prolog +
      "/picstr 2 string def\n"
      "%%EndProlog\n"
      "%%Page: 1 1\n"
      "gsave\n"
      "305.04 379.56 translate\n"
      "1.92 2.88 scale\n"
      "2 3 8\n"
      "[ 2 0 0 -3 0 3 ]\n"
      "{ picstr readstring }\n"
      "image\n"
      "0100fffe1001abcd\n"
      "grestore\n"
      "showpage\n"
      "%%Trailer\n";
  EXPECT_EQ(read_text("small.ps"), expected);
}

TEST(WritePs, ColourFileByteForByte) {
  // Turning swaps the sides on the page, so the scale is 0.96 by 1.92, while the image size line
  // stays 2 1. The samples are interleaved in the record but written one colour at a time: red 1
  // 4, green 2 5, blue 3 6.
  Picture p{2, 1, 3, {1, 2, 3, 4, 5, 6}};  // wider than tall: turned
  InDirectory here;
  StreamCapture cap{1};
  ASSERT_EQ(write_ps(&p.img, "rgb.ps"), 0);
  EXPECT_EQ(cap.text(), "writing color PostScript...\r\n");
  const std::string expected = std::string{
      "%!PS-Adobe-2.0 EPSF-2.0\n"
      "%%Creator: pelmora\n"
      "%%Title: rgb.ps\n"
      "%%Pages: 1\n"
      "%%BoundingBox: 305 380 306 382\n"
      "%%EndComments\n"} +
      prolog +
      "/rpicstr 2 string def\n"
      "/gpicstr 2 string def\n"
      "/bpicstr 2 string def\n"
      "%%EndProlog\n"
      "%%Page: 1 1\n"
      "gsave\n"
      "305.52 380.04 translate\n"
      "0.96 1.92 scale\n"
      "0.5 0.5 translate  90 rotate  -0.5 -0.5 translate\n"
      "2 1 8\n"
      "[ 2 0 0 -1 0 1 ]\n"
      "{ rpicstr readstring }\n"
      "{ gpicstr readstring }\n"
      "{ bpicstr readstring }\n"
      "true 3\n"
      "colorimage\n"
      "010104010205010306\n"  // red, green, blue strings of the one row
      "grestore\n"
      "showpage\n"
      "%%Trailer\n";
  EXPECT_EQ(read_text("rgb.ps"), expected);
}

// One picture size with the placement expected for it. The strings are compared as text, so they
// must have exactly the digits the writer prints.
struct GeometryCase {
  int cols, rows;
  bool turned;
  // Holds only the printed factor; the test adds the sentence around it.
  const char* warning;  // empty: none
  const char* bounding_box;
  const char* translate;
  const char* scale;
};
// Used by GoogleTest to show the parameter in its messages; without it a struct like this is
// printed as raw bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.cols << " x " << c.rows; }

class PageGeometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(PageGeometry, CentresAndShrinksThePicture) {
  const GeometryCase& c = GetParam();
  Picture p{c.cols, c.rows, 1};
  const Written w = write_picture(p.img);
  ASSERT_EQ(w.status, 0);
  const std::string warning =
      *c.warning ? std::string{"warning, image too large for page, rescaling to "} + c.warning +
                       "\r\n"
                 : "";
  // Comparing the whole output also proves that a picture that fits prints nothing.
  EXPECT_EQ(w.out, warning);
  EXPECT_NE(w.text.find(std::string{"\n%%BoundingBox: "} + c.bounding_box + "\n"),
            std::string::npos);
  EXPECT_NE(w.text.find(std::string{"\ngsave\n"} + c.translate + " translate\n" + c.scale +
                        " scale\n"),
            std::string::npos);
  // Only a picture wider than tall is turned, so the square 100 x 100 case expects no rotation.
  EXPECT_EQ(w.text.find("90 rotate") != std::string::npos, c.turned);
  // The image itself always keeps the record's own columns and rows.
  char size_lines[80];
  std::snprintf(size_lines, sizeof size_lines, "\n%d %d 8\n[ %d 0 0 -%d 0 %d ]\n", c.cols, c.rows,
                c.cols, c.rows, c.rows);
  EXPECT_NE(w.text.find(size_lines), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PageGeometry,
    testing::Values(GeometryCase{100, 100, false, "", "258 333 354 429", "258 333", "96 96"},
                    GeometryCase{480, 640, false, "", "75 73 536 688", "75.6 73.8", "460.8 614.4"},
                    GeometryCase{640, 480, true, "", "75 73 536 688", "75.6 73.8", "460.8 614.4"},
                    GeometryCase{600, 800, false, "0.942578", "34 19 577 743", "34.5375 19.05",
                                 "542.925 723.9"},
                    GeometryCase{1024, 768, true, "0.736389", "34 19 577 743", "34.5375 19.05",
                                 "542.925 723.9"}),
    [](const testing::TestParamInfo<GeometryCase>& p) {
      return std::to_string(p.param.cols) + "x" + std::to_string(p.param.rows);
    });

// The rotation is about the centre of the unit square, after the scale, so the turned picture
// still fills the same box. The line has to come before the image matrix to take effect on the
// image.
TEST(WritePs, TurnedFileHasTheRotateLineBeforeTheImageSize) {
  Picture p{640, 480, 1};
  const Written w = write_picture(p.img);
  EXPECT_NE(w.text.find("\n0.5 0.5 translate  90 rotate  -0.5 -0.5 translate\n640 480 8\n"
                        "[ 640 0 0 -480 0 480 ]\n"),
            std::string::npos);
}

TEST(WritePs, GrayRowStringHasTheWidth) {
  Picture p{100, 100, 1};
  EXPECT_NE(write_picture(p.img).text.find("\n/picstr 100 string def\n%%EndProlog\n"),
            std::string::npos);
}

// The name also becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
struct EncodedCase {
  const char* name;
  Samples row;
  std::string hex;
};
void PrintTo(const EncodedCase& c, std::ostream* os) { *os << c.name; }

// Neighbouring values always differ, also where the count wraps after 255, so the encoder finds no
// repeats in such a row.
Samples counting(int n) {
  Samples s(n);
  for (int i = 0; i < n; ++i) s[i] = static_cast<unsigned char>(i);
  return s;
}

std::string hex_of(const Samples& bytes) {
  std::string s;
  // Room for two digits and the terminating zero; b is unsigned, so it never needs more than two.
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

class EncodedRows : public testing::TestWithParam<EncodedCase> {};

TEST_P(EncodedRows, MatchTheRunRules) {
  const EncodedCase& c = GetParam();
  // The row becomes a picture one pixel high, so the data holds exactly one encoded row. Any row
  // longer than one sample is turned on the page, which does not affect the data.
  Picture p{static_cast<int>(c.row.size()), 1, 1, c.row};
  const Written w = write_picture(p.img);
  ASSERT_EQ(w.status, 0);
  EXPECT_EQ(without_newlines(data_section(w.text)), c.hex);
}

// Short repeats may be absorbed by a literal: 5 5 6 is cheaper as one literal of three, and 4 4 4
// inside a literal stays there, while four equal samples after a literal start a repeat. A count
// byte covers at most 128 samples, so 130 equal ones become 80 09 for 128 and fe 09 for the last
// 2, and 130 different ones become 7f with 128 bytes and 01 with 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodedRows,
    testing::Values(
        EncodedCase{"repeat_then_single", {0x00, 0x00, 0x00, 0x10}, "fd00ff10"},
        EncodedCase{"literal_then_repeat", {1, 2, 3, 3, 3, 3}, "010102fc03"},
        EncodedCase{"pair_becomes_literal", {5, 5, 6}, "02050506"},
        EncodedCase{"three_stay_a_repeat", {5, 5, 5, 6}, "fd05ff06"},
        EncodedCase{"pair", {5, 5}, "fe05"},
        EncodedCase{"single", {7}, "ff07"},
        EncodedCase{"pair_and_five", {1, 1, 2, 2, 2, 2, 2}, "010101fb02"},
        EncodedCase{"three_equal_stay_literal", {1, 2, 3, 4, 4, 4, 5}, "0601020304040405"},
        EncodedCase{"long_repeat_splits_at_128", Samples(130, 9), "8009fe09"},
        EncodedCase{"long_literal_splits_at_128", counting(130),
                    "7f" + hex_of(counting(128)) + "018081"}),
    [](const testing::TestParamInfo<EncodedCase>& p) { return std::string{p.param.name}; });

// Four bytes per row: the line counter runs on across rows, so the break falls
// inside the eighth row.
TEST(WritePs, DataLinesHoldSixtyDigitsAcrossRows) {
  Samples samples;
  for (int r = 0; r < 10; ++r) samples.insert(samples.end(), {1, 2, 3});
  Picture p{3, 10, 1, samples};
  const Written w = write_picture(p.img);
  std::string rows;
  for (int r = 0; r < 10; ++r) rows += "02010203";
  // Each row encodes to eight digits, so seven rows fill 56 and the break comes four digits into
  // the next. The 80 digits split into 60 and 20.
  EXPECT_EQ(data_section(w.text), rows.substr(0, 60) + "\n" + rows.substr(60));
}

// Thirty bytes per colour string: each line break falls exactly where a new
// colour string starts, and only one is written there.
TEST(WritePs, LineBreakAtAStringBoundaryIsWrittenOnce) {
  Samples samples;
  // Neighbours within one colour differ, so each string is a single literal: 1c, which is 28,
  // announces 29 bytes, and with the count byte that makes 30 bytes or 60 digits.
  for (int x = 0; x < 29; ++x)
    for (int c = 0; c < 3; ++c) samples.push_back(static_cast<unsigned char>(x + 40 * c));
  Picture p{29, 30, 3, Samples{}};
  // Every row gets the same samples; 87 is the row length in bytes, 29 pixels of three components.
  for (int y = 0; y < 30; ++y) std::copy(samples.begin(), samples.end(), p.img.data + y * 87);
  const Written w = write_picture(p.img);
  const std::vector<std::string> lines = lines_of(data_section(w.text));
  // Thirty rows of three strings give 90 lines. A doubled break between two strings would show up
  // as an additional empty line.
  ASSERT_EQ(lines.size(), 90u);
  for (int c = 0; c < 3; ++c) {
    Samples colour;
    for (int x = 0; x < 29; ++x) colour.push_back(static_cast<unsigned char>(x + 40 * c));
    EXPECT_EQ(lines[c], "1c" + hex_of(colour));
    EXPECT_EQ(lines[87 + c], "1c" + hex_of(colour));
  }
}

TEST(WritePs, DataLinesOfALargerPicture) {
  // The fixed seed, with plain remainders instead of library distributions, gives the same picture
  // on every platform.
  std::mt19937 rng{11};
  Samples samples(std::size_t(57) * 43 * 3);
  for (std::size_t i = 0; i < samples.size();) {  // random runs and random bytes
    const std::size_t run = rng() % 2 ? 1 + rng() % 9 : 1;
    const unsigned char v = static_cast<unsigned char>(rng());
    for (std::size_t k = 0; k < run && i < samples.size(); ++k) samples[i++] = v;
  }
  Picture p{57, 43, 3, samples};
  const Written w = write_picture(p.img);
  ASSERT_EQ(w.status, 0);
  const std::vector<std::string> lines = lines_of(data_section(w.text));
  ASSERT_GT(lines.size(), 10u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].find_first_not_of("0123456789abcdef"), std::string::npos);
    // Full lines hold exactly 60 digits even where runs, colours or rows end; only the last line
    // may be shorter.
    if (i + 1 < lines.size()) {
      EXPECT_EQ(lines[i].size(), 60u) << "line " << i;
    }
  }
  EXPECT_FALSE(lines.back().empty());
  EXPECT_LE(lines.back().size(), 60u);
  // Exactly one line break between the data and the closing lines.
  EXPECT_EQ(w.text.substr(w.text.size() - 30), lines.back().substr(lines.back().size() - 1) +
                                                    "\ngrestore\nshowpage\n%%Trailer\n");
}

// The title is the file's own name up to its first dot, cut to 99 characters, with .ps added. Only
// dots after the folder count, so v1.2/photo.ps still gives photo.ps.
TEST(WritePs, TitleStemRules) {
  struct Case { std::string file; std::string title; };
  const std::vector<Case> cases = {
      {"mountain.ps", "mountain.ps"},
      {"scan", "scan.ps"},                  // no dot: the whole name
      {"./a.ps", "a.ps"},                   // the file's own name, after its folder
      {"v1.2/photo.ps", "photo.ps"},
      {"my.photo.ps", "my.ps"},
      {std::string(120, 'n') + ".ps", std::string(99, 'n') + ".ps"},  // the first 99 kept
      {std::string(99, 'k'), std::string(99, 'k') + ".ps"},
      // A line break in the name must not end the comment and start code.
      {"evil\nshowpage\rquit\x7f.ps", "evil?showpage?quit?.ps"},
      {"caf\xc3\xa9.ps", "caf\xc3\xa9.ps"},  // other bytes pass unchanged
  };
  for (const Case& c : cases) {
    Picture p{1, 1, 1};
    // A fresh directory for each case, entered before the relative folder is created, so that
    // folder and file both land inside it.
    InDirectory here;
    const std::filesystem::path folder = std::filesystem::path{c.file}.parent_path();
    if (!folder.empty()) std::filesystem::create_directories(folder);
    ASSERT_EQ(write_ps(&p.img, c.file.c_str()), 0) << c.file;
    const std::vector<std::string> lines = lines_of(read_text(c.file));
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[2], "%%Title: " + c.title) << c.file;
    // The next header comment must follow directly, which proves that the title stayed on a single
    // line.
    EXPECT_EQ(lines[3], "%%Pages: 1") << c.file;
  }
}

TEST(WritePs, SampleRangeDecidesTheBitsPerSample) {
  struct Case { int max_val; int status; };
  // These values lie outside the accepted range on either side: 15 and 300 are accepted by the
  // next two tests, while 512 is refused with 2 and 7 with 3.
  for (const Case& c : std::vector<Case>{{512, 2}, {1000, 2}, {7, 3}, {2, 3}, {1, 3}}) {
    Picture p{4, 4, 1};
    p.img.max_val = c.max_val;
    const Written w = write_picture(p.img);
    EXPECT_EQ(w.status, c.status) << c.max_val;
    EXPECT_EQ(w.text, "") << c.max_val;  // created, closed and left empty
    EXPECT_EQ(w.out, "");
  }
}

// 15 gives 3 bits, written as 4: two samples to a byte, the odd one padded.
TEST(WritePs, FourBitSamplesArePackedAndPadded) {
  Picture p{3, 1, 1, {1, 2, 3}};
  p.img.max_val = 15;
  const Written w = write_picture(p.img);
  ASSERT_EQ(w.status, 0);
  // The row string is sized in packed bytes, not samples: three samples of four bits need two
  // bytes. The data is then 01 for two literal bytes, followed by 12 and 30.
  EXPECT_NE(w.text.find("\n/picstr 2 string def\n"), std::string::npos);
  EXPECT_NE(w.text.find("\n3 1 4\n"), std::string::npos);
  EXPECT_EQ(data_section(w.text), "011230");  // 1 * 16 / 15 = 1, ...; then a zero nibble
}

TEST(WritePs, OtherRangesAreRescaledToEightBits) {
  Picture p{1, 1, 1, {150}};
  p.img.max_val = 300;
  const Written w = write_picture(p.img);
  ASSERT_EQ(w.status, 0);
  // The result is 128, hex 80, and ff marks a run of one sample.
  EXPECT_EQ(data_section(w.text), "ff80");  // 150 * 256 / 300
}

TEST(WritePs, FileThatCannotBeCreated) {
  Picture p{2, 2, 1};
  TempDir dir;
  StreamCapture err{2};
  // Failures noted by earlier tests would otherwise be part of the text compared below.
  forget_failures();
  EXPECT_EQ(write_ps(&p.img, dir.file("missing/x.ps").c_str()), 1);
  EXPECT_EQ(err.text(), "");
  // The reason is kept with the noted failures, and standard error stays empty.
  EXPECT_EQ(std::string{noted_failures()},
            "can't open " + dir.file("missing/x.ps") + ": No such file or directory");
}

TEST(WritePs, RecordWithoutPictureIsRefusedBeforeCreatingTheFile) {
  TempDir dir;
  const std::string path = dir.file("empty.ps");
  image_strct empty{};
  EXPECT_EQ(write_ps(nullptr, path.c_str()), 5);
  EXPECT_EQ(write_ps(&empty, path.c_str()), 5);
  Picture p{2, 2, 1};
  p.img.y_size = 0;
  EXPECT_EQ(write_ps(&p.img, path.c_str()), 5);
  // Checked once after all three refusals, as they share one path and none may leave a file there.
  EXPECT_FALSE(file_exists(path));
}

// A full disk: the failed writes are reported, not passed off as a page.
TEST(WritePs, WriteErrorsAreReported) {
  // Every write to this Linux device fails for lack of space, which gives a repeatable write
  // error; systems without the device skip the test.
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  Picture p{64, 64, 3};
  StreamCapture out{1};
  StreamCapture err{2};
  forget_failures();
  EXPECT_EQ(write_ps(&p.img, "/dev/full"), 4);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(std::string{noted_failures()}, "error writing /dev/full: No space left on device");
  EXPECT_TRUE(file_exists("/dev/full"));  // a device is never removed
}

// ---- Rendering by a real PostScript interpreter -------------------------

std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  std::stringstream dirs{path};
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string full = (dir.empty() ? "." : dir) + "/" + program;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// Pixels are stored row by row from the top, one byte per sample, with the channels interleaved.
struct Raster {
  int width = 0, height = 0, channels = 0;
  Samples pixels;
};

// Reads a binary PGM or PPM as the interpreter writes it.
Raster read_pnm(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  Raster r;
  std::string magic;
  in >> magic;
  r.channels = magic == "P6" ? 3 : 1;
  // Header numbers may be preceded by comment lines starting with #, which are skipped. An
  // unreadable number yields 0, so a missing or damaged file ends up with a zero size that the
  // caller's size checks catch.
  auto next_number = [&]() {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    int v = 0;
    in >> v;
    return v;
  };
  r.width = next_number();
  r.height = next_number();
  next_number();  // the maximum sample value
  // Exactly one whitespace byte separates the header from the pixels. Skipping all whitespace here
  // would swallow leading pixels with values such as 10 or 32.
  in.get();
  r.pixels.resize(std::size_t(r.width) * r.height * r.channels);
  in.read(reinterpret_cast<char*>(r.pixels.data()), static_cast<std::streamsize>(r.pixels.size()));
  return r;
}

// The two numbers in front of `op` on its own line of the file.
std::pair<double, double> operands(const std::string& text, const std::string& op) {
  for (const std::string& line : lines_of(text)) {
    const std::size_t at = line.find(" " + op);
    // The operator must end the line at its first occurrence. That rules out the rotate line,
    // which also ends in translate but contains the word earlier, so the placement line is the one
    // found.
    if (at != std::string::npos && at + op.size() + 1 == line.size()) {
      std::istringstream in{line};
      double a = 0, b = 0;
      in >> a >> b;
      return {a, b};
    }
  }
  return {0, 0};
}

// Renders the file at `dpi` on a device just the size of the picture (its
// corner moved to the device's corner) and checks every device pixel against
// the record's sample it shows. Each picture pixel covers `per_pixel` whole
// device pixels. A turned picture shows its top row at the left and its left
// column at the bottom.
void expect_rendered_as_record(const Picture& p, int dpi, int per_pixel) {
  // The skip and the fatal checks return only from this function, which must therefore return
  // void; callers should do nothing after it that relies on a completed rendering.
  const std::string gs = find_on_path("gs");
  if (gs.empty()) GTEST_SKIP() << "Ghostscript (gs) is not on PATH";
  TempDir dir;
  const std::string eps = dir.file("page.ps");
  const std::string raster = dir.file("page.pnm");
  {
    StreamCapture quiet{1};
    // The cast is needed because write_ps takes a pointer to a non-const record. The comparison
    // below reads the samples from p afterwards, so it relies on the call leaving them unchanged.
    ASSERT_EQ(write_ps(const_cast<image_strct*>(&p.img), eps.c_str()), 0);
  }
  const std::string text = read_text(eps);
  const auto [llx, lly] = operands(text, "translate");
  const auto [scols, srows] = operands(text, "scale");
  const bool turned = p.img.x_size > p.img.y_size;
  const int page_cols = turned ? p.img.y_size : p.img.x_size;
  const int page_rows = turned ? p.img.x_size : p.img.y_size;
  // The scale divided by the pixel count gives points per pixel, and dpi / 72 turns that into
  // device pixels: 0.96 * 600 / 72 = 8. Without a whole number here, device pixels would straddle
  // picture pixels and the exact comparison would fail.
  ASSERT_NEAR(scols / page_cols * dpi / 72, per_pixel, 1e-4);
  ASSERT_NEAR(srows / page_rows * dpi / 72, per_pixel, 1e-4);

  // The raw RGB device for gray pictures too: this interpreter's gray device
  // drops the lowest bit of some gray samples, its RGB device keeps them all.
  const bool colour = p.img.num_components == 3;
  std::ostringstream command;
  // The translate given with -c runs before the file and moves the picture's lower left corner to
  // the origin, where the small page set by -g begins. Interpreter output goes to a log that is
  // shown only if the command fails.
  command << gs << " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw"
          << " -r" << dpi << " -g" << page_cols * per_pixel << "x" << page_rows * per_pixel
          << " -sOutputFile=" << raster << " -c \"" << -llx << " " << -lly
          << " translate\" -f " << eps << " >" << dir.file("gs.log") << " 2>&1";
  ASSERT_EQ(std::system(command.str().c_str()), 0) << read_text(dir.file("gs.log"));

  const Raster r = read_pnm(raster);
  ASSERT_EQ(r.width, page_cols * per_pixel);
  ASSERT_EQ(r.height, page_rows * per_pixel);
  ASSERT_EQ(r.channels, 3);
  int mismatches = 0;
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      const int page_x = x / per_pixel;
      const int page_y = y / per_pixel;  // from the top
      // For a turned picture 17 columns wide, the top page row shows column 16 and the bottom one
      // column 0, while moving right on the page moves down through the picture's rows.
      const int px = turned ? p.img.x_size - 1 - page_y : page_x;
      const int py = turned ? page_x : page_y;
      for (int c = 0; c < r.channels; ++c) {
        const int got = r.pixels[(std::size_t(y) * r.width + x) * r.channels + c];
        // A gray sample must appear unchanged in all three channels of the RGB raster.
        const int want = p.at(px, py, colour ? c : 0);
        // Only the first five differences are described, since one wrong row could produce
        // thousands; the total is checked after the loops.
        if (got != want && ++mismatches <= 5)
          ADD_FAILURE() << "device (" << x << ", " << y << ") component " << c << ": " << got
                        << ", picture (" << px << ", " << py << ") holds " << want;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// Random bytes with runs mixed in, so that every kind of run is decoded.
Samples test_pattern(std::size_t n, unsigned seed) {
  std::mt19937 rng{seed};
  Samples s(n);
  for (std::size_t i = 0; i < n;) {
    // Runs of up to 200 exceed the limit of 128 for one count byte, so in wide rows the splitting
    // of long repeats can be exercised too.
    const std::size_t run = rng() % 3 == 0 ? 1 + rng() % 200 : 1;
    const unsigned char v = static_cast<unsigned char>(rng());
    for (std::size_t k = 0; k < run && i < n; ++k) s[i++] = v;
  }
  return s;
}

TEST(RenderedPage, GrayUpright) {
  Picture p{13, 17, 1, test_pattern(13 * 17, 1)};
  expect_rendered_as_record(p, 600, 8);
}

TEST(RenderedPage, GrayTurned) {
  // At 150 dpi a pixel of 0.96 points covers two device pixels. Rows of 150 samples are longer
  // than one count byte can describe, so each needs several runs.
  Picture p{150, 7, 1, test_pattern(150 * 7, 2)};
  expect_rendered_as_record(p, 150, 2);
}

TEST(RenderedPage, ColourUpright) {
  // Equal sides count as upright, because only a width greater than the height turns the picture.
  Picture p{9, 9, 3, test_pattern(9 * 9 * 3, 3)};
  expect_rendered_as_record(p, 600, 8);
}

TEST(RenderedPage, ColourTurned) {
  Picture p{17, 13, 3, test_pattern(17 * 13 * 3, 4)};
  expect_rendered_as_record(p, 600, 8);
}

// 969 columns are too wide for the page: shrunk to 581.4 points, 0.6 points a
// pixel, which is one device pixel at 120 dpi.
TEST(RenderedPage, ShrunkToThePage) {
  Picture p{969, 1000, 1, test_pattern(969 * 1000, 5)};
  expect_rendered_as_record(p, 120, 1);
}

TEST(RenderedPage, ColourTurnedAndShrunk) {
  // Turned, the 969 rows run across the page, so the width limit gives the same 0.6 points a pixel
  // as in the upright case.
  Picture p{1000, 969, 3, test_pattern(1000 * 969 * 3, 6)};
  expect_rendered_as_record(p, 120, 1);
}

}  // namespace
