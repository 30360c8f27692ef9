// Targa rows read by position against the Targa read front to back: for every
// layout that streams, and for those read whole beside them, the row paths print
// the same lines, write the same bytes and give the same outcome as the
// whole-picture path; a file cut short after it was found whole gives what the
// whole read of the cut file gives (white where the bytes ran out, or the refusal of
// a picture mostly missing), with no output left behind when the word fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/guards.h"
#include "base/limits.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/pipeline.h"
#include "driver/rows.h"
#include "io/read_picture.h"
#include "io/reader_input.h"
#include "io/targa_reader.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/manifest.h"
#include "tests/support/targa_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// How a Targa test picture is stored.
enum class Stored { rgb16, rgb24, rgb32, gray8, mapped256, mapped16, rle24 };

struct TargaLayout {
  Stored stored = Stored::rgb24;
  bool top_down = false;
  unsigned extra_flags = 0;  // bit 4 (right origin), the attribute bits
  unsigned idlen = 0;
  bool unused_map = false;   // a true-colour or gray picture that carries a map
};

// A Targa of w x h, banded like a photo.
std::vector<std::uint8_t> banded_targa(int w, int h, const TargaLayout& l, std::uint32_t seed) {
  TargaHeader th;
  th.width = static_cast<unsigned>(w);
  th.height = static_cast<unsigned>(h);
  th.flags = (l.top_down ? 0x20u : 0u) | l.extra_flags;
  th.idlen = l.idlen;
  const bool mapped = l.stored == Stored::mapped256 || l.stored == Stored::mapped16;
  th.subtype = mapped ? 1 : l.stored == Stored::gray8 ? 3 : l.stored == Stored::rle24 ? 10 : 2;
  th.bits = l.stored == Stored::rgb16 ? 16 : l.stored == Stored::rgb32 ? 32 : l.stored == Stored::rgb24 || l.stored == Stored::rle24 ? 24 : 8;
  const unsigned entries = l.stored == Stored::mapped16 ? 16 : mapped || l.unused_map ? 256 : 0;
  th.cmaptype = entries > 0 ? 1 : 0;
  th.maplen = entries;
  th.map_bits = entries > 0 ? 24 : 0;
  Bytes b = targa_header(th);
  for (unsigned i = 0; i < l.idlen; ++i) b.u8(i * 7);
  for (unsigned i = 0; i < entries; ++i) bgr(b, i * 37, i * 91, seed % 2 == 0 ? i * 37 : 255 - i);
  const int comps = l.stored == Stored::rgb24 || l.stored == Stored::rgb32 || l.stored == Stored::rle24 ? 3 : 1;
  const std::vector<unsigned char> s = banded_samples(w, h, comps == 3 ? 3 : 2, seed);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * w + x) * (comps == 3 ? 3 : 2);
      switch (l.stored) {
        case Stored::rgb16: b.u8(s[i]).u8(s[i + 1]); break;
        case Stored::rgb24: bgr(b, s[i], s[i + 1], s[i + 2]); break;
        case Stored::rgb32: bgr(b, s[i], s[i + 1], s[i + 2]).u8(x * 5); break;
        case Stored::gray8: case Stored::mapped256: b.u8(s[i]); break;
        case Stored::mapped16: b.u8(s[i] % 17); break;  // 16 is beyond the map
        case Stored::rle24: rle_literal(b, 1); bgr(b, s[i], s[i + 1], s[i + 2]); break;
      }
    }
  }
  return b.vec();
}

struct Settings {
  int left = 0, right = 0, top = 0, bottom = 0;
  int box = 3, weight = 70, scale = 1000, rotation = 0;
  int contrast = 0, gray = 0;
};

struct Result {
  PictureOutcome outcome{};
  ConsoleLog console;
  std::vector<std::uint8_t> jpeg;
  bool jpeg_exists = false;
  std::vector<std::string> files;  // what is in the folder afterwards
  std::string reason;               // why the word failed, as its line will say
};

void apply(const Settings& s) {
  init_conditions();
  left_boarder = s.left;
  right_boarder = s.right;
  top_boarder = s.top;
  bottom_boarder = s.bottom;
  box_size = s.box;
  center_weight = s.weight;
  scale_factor = s.scale;
  image_rotation = s.rotation;
  contrast_correct_image = s.contrast;
  gray_scale = s.gray;
}

// What is left once the word is worked: its output, the folder, the reason noted.
void collect(Result& r, const TempDir& dir, const std::string& out) {
  r.reason = noted_failures();
  forget_failures();
  r.jpeg_exists = fs::is_regular_file(out);
  if (r.jpeg_exists) r.jpeg = read_file_bytes(out);
  if (r.jpeg_exists) fs::remove(out);
  for (const auto& entry : fs::directory_iterator(dir.path())) r.files.push_back(entry.path().filename());
  std::sort(r.files.begin(), r.files.end());
  init_conditions();
  image_rotation = 0;
}

Result run_with(PicturePath path, const TempDir& dir, const std::string& picture, const Settings& s) {
  apply(s);
  ScopedGlobal<PicturePath> way{picture_path, path};
  Result r;
  const std::string out = dir.file("out.j70");
  forget_failures();
  {
    const ConsoleCapture keep{r.console};
    r.outcome = run_pipeline({picture.c_str(), out, dir.file("out.ps")});
  }
  collect(r, dir, out);
  return r;
}

std::string text_of(const ConsoleLog& log) {
  std::string all;
  for (const ConsoleChunk& c : log) all += (c.stream == 2 ? "[err]" : "[out]") + c.text;
  return all;
}

void expect_same(const Result& whole, const Result& rows, const std::string& what) {
  EXPECT_EQ(rows.outcome.read, whole.outcome.read) << what;
  EXPECT_EQ(rows.outcome.failed, whole.outcome.failed) << what;
  EXPECT_EQ(text_of(rows.console), text_of(whole.console)) << what;
  EXPECT_EQ(rows.jpeg_exists, whole.jpeg_exists) << what;
  EXPECT_TRUE(rows.jpeg == whole.jpeg) << what << ": the JPEG files differ";
  EXPECT_EQ(rows.files, whole.files) << what;
  EXPECT_EQ(rows.reason, whole.reason) << what;
}

void expect_paths_agree(const TempDir& dir, const std::string& picture, const Settings& s,
                        const std::string& what) {
  const Result whole = run_with(PicturePath::whole_picture, dir, picture, s);
  expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, s), what + ", one thread");
  expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, s), what + ", two threads");
}

bool streams(const std::string& picture, int gray = 0) {
  init_conditions();
  gray_scale = gray;
  PictureFile file{picture.c_str()};
  TargaDecoder decoder;
  ConsoleLog log;
  const ConsoleCapture quiet{log};
  const bool rows = file.opened() && decoder.start(file.bytes(), picture.c_str()) == 0 && decoder.streams();
  init_conditions();
  return rows;
}

struct StreamCase {
  const char* name;
  TargaLayout layout;
  bool streams;
  std::size_t cut = 0;  // bytes taken off the file's end
};

// Which Targa files give their rows by position: raw pixels of every kind the reader
// takes, either origin (the right-origin bit is ignored, as the whole read ignores
// it), with or without an identification field or a map; never run-length data, a
// map that leaves indices beyond it, or a file without all its rows.
TEST(TargaPositionedRows, StreamOnlyWhereTheReadFrontToBackCouldNotDiffer) {
  const StreamCase cases[] = {
      {"rgb24_bottom_left", {Stored::rgb24}, true},
      {"rgb24_top_left", {Stored::rgb24, true}, true},
      {"rgb24_bottom_right", {Stored::rgb24, false, 0x10}, true},
      {"rgb32_top_right", {Stored::rgb32, true, 0x18}, true},
      {"rgb16_attribute_bit", {Stored::rgb16, false, 0x01}, true},
      {"gray8", {Stored::gray8, true}, true},
      {"gray8_with_an_unused_map", {Stored::gray8, false, 0, 0, true}, true},
      {"rgb24_with_an_unused_map_and_an_id", {Stored::rgb24, false, 0, 26, true}, true},
      {"mapped_256_entries", {Stored::mapped256}, true},
      {"mapped_16_entries", {Stored::mapped16}, false},
      {"run_length", {Stored::rle24}, false},
      {"cut_by_a_byte", {Stored::rgb24, true}, false, 1},
      {"cut_to_its_header", {Stored::rgb24}, false, 9 * 7 * 3},
  };
  for (const StreamCase& c : cases) {
    TempDir dir;
    std::vector<std::uint8_t> file = banded_targa(9, 7, c.layout, 3);
    file.resize(file.size() - c.cut);
    const std::string picture = dir.write("in.tga", file);
    EXPECT_EQ(streams(picture), c.streams) << c.name;
  }
}

struct PathCase {
  const char* name;
  TargaLayout layout;
  int w, h;
  Settings settings;
  std::size_t cut = 0;
  int gray = 0;
};

// Every layout that streams, and those read whole beside them, on the flow (the
// default job, a crop with a scale) and on the paths that hold the picture (a turn,
// the contrast stretch): the row paths' results equal the whole path's.
TEST(TargaPositionedRows, GiveTheWholePicturePathsResult) {
  const Settings plain{};
  const Settings crop_scale{.left = 3, .right = 5, .top = 4, .bottom = 2, .box = 5, .weight = 40, .scale = 700};
  const Settings turn{.left = 2, .top = 1, .rotation = 1};
  const Settings half_turn{.rotation = 2};
  const Settings stretch{.contrast = 1};
  const PathCase cases[] = {
      {"rgb24_bottom_left", {Stored::rgb24}, 301, 67, plain},
      {"rgb24_top_left", {Stored::rgb24, true}, 301, 67, plain},
      {"rgb24_bottom_left_crop_scale", {Stored::rgb24}, 150, 211, crop_scale},
      {"rgb24_top_left_crop_scale", {Stored::rgb24, true}, 150, 211, crop_scale},
      {"rgb24_bottom_left_turned", {Stored::rgb24}, 77, 45, turn},
      {"rgb24_top_left_half_turn", {Stored::rgb24, true}, 77, 45, half_turn},
      {"rgb24_contrast", {Stored::rgb24}, 77, 45, stretch},
      {"rgb24_bottom_right", {Stored::rgb24, false, 0x10}, 40, 30, plain},
      {"rgb32_bottom_left", {Stored::rgb32, false, 0x08}, 123, 99, crop_scale},
      {"rgb32_top_right_turned", {Stored::rgb32, true, 0x38}, 123, 99, turn},
      {"rgb16_bottom_left", {Stored::rgb16, false, 0x01}, 64, 80, plain},
      {"rgb16_top_left_crop_scale", {Stored::rgb16, true}, 64, 80, crop_scale},
      {"gray8_bottom_left", {Stored::gray8}, 200, 150, plain},
      {"gray8_top_left_turned", {Stored::gray8, true}, 200, 150, turn},
      {"gray8_with_a_map_made_gray", {Stored::gray8, false, 0, 0, true}, 50, 40, plain, 0, 1},
      {"mapped_256_colour", {Stored::mapped256}, 90, 70, crop_scale},
      {"mapped_256_made_gray", {Stored::mapped256, true}, 90, 70, plain, 0, 1},
      {"mapped_256_turned", {Stored::mapped256}, 90, 70, turn},
      {"rgb24_with_an_id_and_a_map", {Stored::rgb24, false, 0, 26, true}, 33, 21, plain},
      // Read whole on every path: what they say of themselves comes after their rows.
      {"mapped_16_indices_beyond", {Stored::mapped16}, 40, 30, plain},
      {"run_length", {Stored::rle24}, 40, 30, crop_scale},
      {"cut_inside_the_rows", {Stored::rgb24}, 40, 30, plain, 1000},
      {"cut_by_a_byte_top_left", {Stored::rgb24, true}, 40, 30, turn, 1},
      {"degenerate_crop", {Stored::rgb24}, 20, 10, Settings{.left = 15, .right = 10}},
  };
  for (const PathCase& c : cases) {
    TempDir dir;
    std::vector<std::uint8_t> file = banded_targa(c.w, c.h, c.layout, 11);
    file.resize(file.size() - c.cut);
    const std::string picture = dir.write("in.tga", file);
    Settings s = c.settings;
    s.gray = c.gray;
    expect_paths_agree(dir, picture, s, c.name);
  }
}

// A Targa beyond the pixel budget is refused before any row, as the whole read refuses it.
TEST(TargaPositionedRows, RefuseAPictureBeyondThePixelBudgetAsTheWholePathDoes) {
  TempDir dir;
  const std::string picture = dir.write("in.tga", banded_targa(40, 30, {Stored::rgb24}, 2));
  ScopedGlobal<std::int64_t> budget{max_pixels, 1000};
  const Result whole = run_with(PicturePath::whole_picture, dir, picture, {});
  EXPECT_FALSE(whole.outcome.read);
  EXPECT_NE(whole.reason.find("--max-pixels"), std::string::npos) << whole.reason;
  expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, {}), "one thread");
  expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, {}), "two threads");
}

// The flow of a picture whose file is cut to `size` bytes after its decoder found
// every row there: run_stages' way, with the cut between the start and the rows.
Result flow_cut_after_start(PicturePath path, const TempDir& dir, const std::string& picture,
                            std::uintmax_t size) {
  apply({});
  ScopedGlobal<PicturePath> way{picture_path, path};
  Result r;
  const std::string out = dir.file("out.j70");
  forget_failures();
  {
    const ConsoleCapture keep{r.console};
    console_out("reading image %s\n", picture.c_str());
    PictureFile file{picture.c_str()};
    EXPECT_TRUE(file.opened());
    EXPECT_EQ(identify_file_type(file.bytes()), TARGA_IMAGE);
    TargaDecoder decoder;
    EXPECT_EQ(decoder.start(file.bytes(), picture.c_str()), 0);
    EXPECT_TRUE(decoder.streams());
    fs::resize_file(picture, size);
    r.outcome = flow_picture({picture.c_str(), out, dir.file("out.ps")}, decoder);
  }
  collect(r, dir, out);
  return r;
}

struct CutCase {
  const char* name;
  bool top_down;
  std::uintmax_t kept;  // bytes of pixel data left
  bool refused;         // less than 1 in 1000 of the pixel data left: the picture is refused
};

// A file that shrinks while its rows are read by position gives what the whole read
// of the shrunk file gives: white for the missing bytes with the reader's line, or,
// with almost nothing left, the word failed with the reader's lines and reason and
// no output left behind.
TEST(TargaPositionedRows, AFileCutAfterTheCheckGivesWhatTheWholeReadOfTheCutFileGives) {
  constexpr int w = 700, h = 600;  // more pixel data than a file too short is always read for
  const CutCase cases[] = {
      {"bottom_left_half", false, w * h * 3 / 2, false},
      {"top_left_half", true, w * h * 3 / 2, false},
      {"bottom_left_inside_a_pixel", false, w * h * 3 - 1000 * 3 - 1, false},
      {"bottom_left_mostly_missing", false, 700, true},
      {"top_left_mostly_missing", true, 1000, true},
      {"top_left_nothing", true, 0, true},
  };
  for (const CutCase& c : cases) {
    for (const PicturePath path : {PicturePath::rows_one_thread, PicturePath::rows_two_threads}) {
      TempDir dir;
      const std::vector<std::uint8_t> bytes = banded_targa(w, h, {Stored::rgb24, c.top_down}, 5);
      const std::string picture = dir.write("in.tga", bytes);
      const std::uintmax_t size = 18 + c.kept;
      const Result streamed = flow_cut_after_start(path, dir, picture, size);
      const Result whole = run_with(PicturePath::whole_picture, dir, picture, {});
      EXPECT_EQ(fs::file_size(picture), size) << c.name;
      EXPECT_EQ(whole.outcome.read, !c.refused) << c.name;
      const std::string said = text_of(whole.console);
      if (c.refused) {
        EXPECT_NE(whole.reason.find("less than 1 in 1000"), std::string::npos) << c.name << ": " << whole.reason;
        EXPECT_NE(said.find("Error - exiting from Read TARGA"), std::string::npos) << c.name;
        EXPECT_FALSE(whole.jpeg_exists) << c.name;
      } else {
        EXPECT_NE(said.find("bytes early; the missing pixels are white"), std::string::npos) << c.name << said;
        EXPECT_TRUE(whole.jpeg_exists) << c.name;
      }
      expect_same(whole, streamed, c.name);
      EXPECT_EQ(streamed.files, std::vector<std::string>{"in.tga"}) << c.name;
    }
  }
}

// The real uncompressed Targa files of the test data go through every path alike.
TEST(TargaPositionedRows, RealFilesGiveTheWholePicturePathsResult) {
  if (!testdata_available()) GTEST_SKIP() << "no test data";
  int streamed = 0;
  for (const char* kind : {"TGA", "TGA+"}) {
    for (const ManifestRow& row : manifest_rows(kind)) {
      const std::string path = testdata_path(row.path);
      if (!fs::is_regular_file(path)) continue;
      TempDir dir;
      const std::string picture = dir.file("in.tga");
      fs::copy_file(path, picture);
      streamed += streams(picture);
      for (const Settings& s : {Settings{}, Settings{.left = 1, .top = 2, .scale = 1500}, Settings{.rotation = 3}})
        expect_paths_agree(dir, picture, s, row.path);
    }
  }
  EXPECT_GT(streamed, 0);
}

}  // namespace
