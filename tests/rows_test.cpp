// The row-by-row paths against the whole-picture path: the same pictures and
// settings give the same console text (both streams, in order), the same files
// byte for byte and the same outcome, on one thread and on two.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/guards.h"
#include "base/limits.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/pipeline.h"
#include "driver/rows.h"
#include "io/bmp_reader.h"
#include "io/reader_input.h"
#include "base/metadata.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/png_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Settings {
  int left = 0, right = 0, top = 0, bottom = 0;
  int box = 3, weight = 70, scale = 1000, rotation = 0, quality = 75;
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

Result run_with(PicturePath path, const TempDir& dir, const std::string& picture, const Settings& s) {
  init_conditions();
  ScopedGlobal<PicturePath> way{picture_path, path};
  left_boarder = s.left;
  right_boarder = s.right;
  top_boarder = s.top;
  bottom_boarder = s.bottom;
  box_size = s.box;
  center_weight = s.weight;
  scale_factor = s.scale;
  image_rotation = s.rotation;
  image_quality = s.quality;
  contrast_correct_image = s.contrast;
  gray_scale = s.gray;
  Result r;
  const std::string out = dir.file("out.j70");
  forget_failures();
  {
    const ConsoleCapture keep{r.console};
    r.outcome = run_pipeline({picture.c_str(), out, dir.file("out.ps")});
  }
  r.reason = noted_failures();
  forget_failures();
  r.jpeg_exists = fs::is_regular_file(fs::symlink_status(out));
  if (r.jpeg_exists) r.jpeg = read_file_bytes(out);
  if (r.jpeg_exists) fs::remove(out);  // a folder or link of that name stays for the next run
  for (const auto& entry : fs::directory_iterator(dir.path())) r.files.push_back(entry.path().filename());
  std::sort(r.files.begin(), r.files.end());
  init_conditions();
  image_rotation = 0;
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

// Random pictures and settings: every result of the row paths equals the whole path's.
TEST(RowPaths, GiveTheWholePicturePathsResultForRandomPicturesAndSettings) {
  std::uint32_t seed = 2024;
  const auto pick = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
  };
  for (int round = 0; round < 200; ++round) {
    TempDir dir;
    const int w = 1 + pick(round % 4 == 0 ? 300 : 40), h = 1 + pick(round % 4 == 1 ? 300 : 40);
    const int comps = pick(3) == 0 ? 1 : 3;
    const std::string picture = dir.file("in.jpg");
    write_test_jpeg(picture, w, h, comps, banded_samples(w, h, comps, seed), 50 + pick(50), pick(4) == 0);
    Settings s;
    if (pick(2) == 0) {
      s.left = pick(12) - 3;
      s.right = pick(12) - 3;
      s.top = pick(12) - 3;
      s.bottom = pick(12) - 3;
    }
    s.box = 1 + pick(10);
    s.weight = pick(5) == 0 ? 98 : 1 + pick(97);
    const int scales[] = {1000, 1000, 0, 300, 500, 900, 1500, 3000};
    s.scale = scales[pick(8)];
    s.rotation = pick(3) == 0 ? 1 + pick(3) : 0;
    s.contrast = pick(6) == 0;
    s.gray = pick(5) == 0;
    s.quality = pick(4) == 0 ? 10 : 75;
    const std::string what = "round " + std::to_string(round) + ": " + std::to_string(w) + "x" +
                             std::to_string(h) + "x" + std::to_string(comps);
    const Result whole = run_with(PicturePath::whole_picture, dir, picture, s);
    expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, s), what + " one thread");
    expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, s), what + " two threads");
  }
}

// Pictures of the other readers are worked whole, their smoothing and encoding as
// one step on one thread or two: the same again.
TEST(RowPaths, GiveTheWholePicturePathsResultForPicturesReadWhole) {
  std::uint32_t seed = 77;
  const auto pick = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
  };
  for (int round = 0; round < 40; ++round) {
    TempDir dir;
    const int w = 1 + pick(round % 3 == 0 ? 400 : 30), h = 1 + pick(round % 3 == 1 ? 400 : 30);
    BmpPicture bmp;
    bmp.width = w;
    bmp.height = h;
    const std::vector<unsigned char> pixels = banded_samples(w, h, 3, seed);
    for (int y = 0; y < h; ++y)
      bmp.rows.emplace_back(pixels.begin() + static_cast<std::ptrdiff_t>(y) * w * 3,
                            pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * w * 3);
    const std::string picture = dir.write("in.bmp", bmp_bytes(bmp).vec());
    Settings s;
    s.box = 1 + pick(10);
    s.weight = pick(6) == 0 ? 99 : 1 + pick(97);
    s.contrast = pick(3) == 0;
    s.rotation = pick(3) == 0 ? 1 + pick(3) : 0;
    s.quality = pick(4) == 0 ? 10 : 75;
    const std::string what = "round " + std::to_string(round) + ": " + std::to_string(w) + "x" + std::to_string(h);
    const Result whole = run_with(PicturePath::whole_picture, dir, picture, s);
    expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, s), what + " one thread");
    expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, s), what + " two threads");
  }
}

// A PNG of any colour type and depth, banded like a photo, with or without tRNS.
PngPicture banded_png(int w, int h, unsigned color_type, unsigned depth, bool interlaced, std::uint32_t seed) {
  PngPicture p{.width = static_cast<unsigned>(w), .height = static_cast<unsigned>(h), .depth = depth,
               .color_type = color_type, .interlaced = interlaced};
  const unsigned channels = png_channels(color_type);
  const std::vector<unsigned char> samples = banded_samples(w, h, static_cast<int>(channels), seed);
  const unsigned top = (1u << depth) - 1;  // for a palette: its last index
  for (const unsigned char v : samples) p.samples.push_back(depth == 16 ? v * 257u + (v & 7) : v * top / 255);
  if (color_type == 3)
    for (unsigned i = 0; i <= top; ++i) p.plte.insert(p.plte.end(), {static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91), static_cast<std::uint8_t>(255 - i)});
  if (color_type == 3 && seed % 2 == 0) p.trns = {0, 128, 255, 7};
  if (color_type == 2 && seed % 2 == 0 && depth == 8) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(p.samples[i]); };
    p.trns = {0, byte(0), 0, byte(1), 0, byte(2)};  // the first pixel's colour is transparent
  }
  return p;
}

// PNG pictures flow row by row when they are not interlaced; interlaced ones are
// read whole on every path. Every result equals the whole path's.
TEST(RowPaths, GiveTheWholePicturePathsResultForPngPictures) {
  std::uint32_t seed = 4242;
  const auto pick = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
  };
  struct Kind { unsigned color_type, depth; };
  const Kind kinds[] = {{2, 8}, {2, 16}, {0, 8}, {0, 1}, {0, 4}, {0, 16}, {3, 8}, {3, 2}, {4, 8}, {6, 8}, {6, 16}};
  for (int round = 0; round < 80; ++round) {
    TempDir dir;
    const int w = 1 + pick(round % 4 == 0 ? 300 : 40), h = 1 + pick(round % 4 == 1 ? 300 : 40);
    const Kind kind = kinds[pick(static_cast<int>(std::size(kinds)))];
    const bool interlaced = pick(4) == 0;
    const std::string picture =
        dir.write("in.png", png_file(banded_png(w, h, kind.color_type, kind.depth, interlaced, seed)));
    Settings s;
    if (pick(2) == 0) {
      s.left = pick(12) - 3;
      s.right = pick(12) - 3;
      s.top = pick(12) - 3;
      s.bottom = pick(12) - 3;
    }
    s.box = 1 + pick(10);
    s.weight = pick(5) == 0 ? 98 : 1 + pick(97);
    const int scales[] = {1000, 1000, 0, 300, 500, 900, 1500, 3000};
    s.scale = scales[pick(8)];
    s.rotation = pick(3) == 0 ? 1 + pick(3) : 0;
    s.contrast = pick(6) == 0;
    s.gray = pick(4) == 0;
    const std::string what = "round " + std::to_string(round) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                             " type " + std::to_string(kind.color_type) + " depth " + std::to_string(kind.depth) +
                             (interlaced ? " interlaced" : "");
    const Result whole = run_with(PicturePath::whole_picture, dir, picture, s);
    expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, s), what + " one thread");
    expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, s), what + " two threads");
  }
}

// A PNG that fails part way writes nothing on any path, whatever rows had flowed
// into the encoder; the word's reason is the same.
TEST(RowPaths, DiscardAStreamedPngThatFailsPartWay) {
  PngPicture p = banded_png(64, 600, 2, 8, false, 9);
  std::vector<PngChunk> chunks = png_chunks(p, 4096);
  std::vector<PngChunk> last_crc = chunks;
  for (std::size_t i = last_crc.size(); i-- > 0;)
    if (last_crc[i].type == "IDAT") {
      last_crc[i].bad_crc = true;
      break;
    }
  std::vector<std::uint8_t> cut = png_file(chunks);
  cut.resize(cut.size() * 3 / 4);
  std::vector<PngChunk> no_iend = chunks;
  no_iend.pop_back();
  Settings cropped;
  cropped.bottom = 30;  // the rows below the crop are still read, on to IEND
  Settings crop_too_much;  // the crop fails before any row flows; the read's reason is the word's
  crop_too_much.left = 40;
  crop_too_much.right = 40;
  struct Case { const char* name; std::vector<std::uint8_t> file; Settings settings; bool written; };
  for (const Case& c : {Case{"bad_crc_on_the_last_idat", png_file(last_crc), {}, false},
                        Case{"bad_crc_below_the_crop", png_file(last_crc), cropped, false},
                        Case{"bad_crc_and_a_crop_too_large", png_file(last_crc), crop_too_much, false},
                        Case{"a_crop_too_large", png_file(chunks), crop_too_much, false},
                        Case{"cut_in_the_picture_data", cut, {}, false},
                        Case{"no_iend", png_file(no_iend), {}, true}}) {
    TempDir dir;
    const std::string picture = dir.write("in.png", c.file);
    const Result whole = run_with(PicturePath::whole_picture, dir, picture, c.settings);
    EXPECT_EQ(whole.jpeg_exists, c.written) << c.name;
    EXPECT_EQ(whole.reason.empty(), c.written) << c.name << ": " << whole.reason;
    EXPECT_EQ(whole.reason.find("crop") != std::string::npos, c.file == png_file(chunks) && !c.written)
        << c.name << ": " << whole.reason;
    expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, c.settings), std::string(c.name) + " one thread");
    expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, c.settings), std::string(c.name) + " two threads");
  }
}

// What can go wrong on the way gives the same lines and leaves the same files.
TEST(RowPaths, GiveTheWholePicturePathsResultWhenThingsGoWrong) {
  struct Case {
    const char* name;
    Settings settings;
    bool cut;             // the JPEG file ends half way: the library warns, the read goes on
    bool output_is_dir;   // the JPEG cannot be created
    bool output_is_full;  // every write fails
  };
  Settings crop_too_much;
  crop_too_much.left = 50;
  crop_too_much.right = 50;
  Settings crop_to_nothing;
  crop_to_nothing.top = 40;
  Settings scale_to_nothing;
  scale_to_nothing.scale = 0;
  for (const Case& c : {Case{"cut_file", {}, true, false, false},
                        Case{"cut_file_scaled", scale_to_nothing, true, false, false},
                        Case{"output_is_a_folder", {}, false, true, false},
                        Case{"output_cannot_grow", {}, false, false, true},
                        Case{"crop_too_large", crop_too_much, false, false, false},
                        Case{"crop_to_nothing", crop_to_nothing, false, false, false}}) {
    TempDir dir;
    const std::string picture = dir.file("in.jpg");
    write_test_jpeg(picture, 64, 40, 3, banded_samples(64, 40, 3, 5));
    if (c.cut) {
      std::vector<std::uint8_t> bytes = read_file_bytes(picture);
      bytes.resize(bytes.size() / 2);
      dir.write("in.jpg", bytes);
    }
    if (c.output_is_dir) fs::create_directories(dir.path() / "out.j70");
    if (c.output_is_full) {
      if (!fs::exists("/dev/full")) continue;
      fs::create_symlink("/dev/full", dir.path() / "out.j70");
    }
    const Result whole = run_with(PicturePath::whole_picture, dir, picture, c.settings);
    const Result one = run_with(PicturePath::rows_one_thread, dir, picture, c.settings);
    const Result two = run_with(PicturePath::rows_two_threads, dir, picture, c.settings);
    expect_same(whole, one, std::string(c.name) + " one thread");
    expect_same(whole, two, std::string(c.name) + " two threads");
  }
}

// The contrast stretch counted as a JPEG's rows arrive and applied as the smoothing
// first reads each row, and the turns read straight into the turned block, with the
// stages around them: the same as the whole-picture path, at sizes where the
// smoothing's groups of rows and the turner's bands end part way.
TEST(RowPaths, GiveTheWholePicturePathsResultForStretchesAndTurns) {
  struct Case {
    const char* name;
    Settings settings;
    bool cut = false;  // the file ends part way: the library warns and the read goes on
  };
  const auto with = [](auto change) {
    Settings s;
    s.contrast = 1;
    change(s);
    return s;
  };
  const Case cases[] = {
      {"stretch", with([](Settings&) {})},
      {"stretch_cropped", with([](Settings& s) { s.left = 3; s.right = 5; s.top = 7; s.bottom = 2; })},
      {"stretch_cropped_rows_only", with([](Settings& s) { s.top = 33; s.bottom = 1; })},
      {"stretch_crop_refused", with([](Settings& s) { s.left = 400; s.right = 400; })},
      {"stretch_cropped_to_nothing", with([](Settings& s) { s.top = 500; })},
      {"stretch_not_smoothed", with([](Settings& s) { s.weight = 99; })},
      {"stretch_box_1", with([](Settings& s) { s.box = 1; })},
      {"stretch_box_6", with([](Settings& s) { s.box = 6; })},
      {"stretch_scaled", with([](Settings& s) { s.scale = 500; })},
      {"stretch_gray", with([](Settings& s) { s.gray = 1; })},
      {"stretch_cut_file", with([](Settings&) {}), true},
      {"stretch_turned", with([](Settings& s) { s.rotation = 1; })},
      {"stretch_turned_270_cropped", with([](Settings& s) { s.rotation = 3; s.left = 4; s.bottom = 6; })},
      {"stretch_half_turn", with([](Settings& s) { s.rotation = 2; })},
      {"stretch_turned_not_smoothed", with([](Settings& s) { s.rotation = 1; s.weight = 99; })},
      {"stretch_turned_scaled", with([](Settings& s) { s.rotation = 1; s.scale = 600; })},
      {"stretch_turned_cut_file", with([](Settings& s) { s.rotation = 3; }), true},
      {"turn_90", {.rotation = 1}},
      {"turn_270_cropped", {.left = 9, .right = 2, .top = 1, .bottom = 4, .rotation = 3}},
      {"turn_180_scaled", {.scale = 700, .rotation = 2}},
      {"turn_90_cut_file", {.rotation = 1}, true},
  };
  for (const int comps : {1, 3}) {
    for (const Case& c : cases) {
      TempDir dir;
      const int w = 157, h = 131;  // past four groups of 32 rows and two bands of 64
      const std::string picture = dir.file("in.jpg");
      write_test_jpeg(picture, w, h, comps, banded_samples(w, h, comps, 41), 85);
      if (c.cut) {
        std::vector<std::uint8_t> bytes = read_file_bytes(picture);
        bytes.resize(bytes.size() * 2 / 3);
        dir.write("in.jpg", bytes);
      }
      const std::string what = std::string(c.name) + " x" + std::to_string(comps);
      const Result whole = run_with(PicturePath::whole_picture, dir, picture, c.settings);
      expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, c.settings), what + " one thread");
      expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, c.settings), what + " two threads");
    }
  }
}

// A quarter turn followed only by the smoothing (a 3 x 3 box) is smoothed before the
// turn on one thread, the rows still in the cache, into a block laid out in strips:
// the same bytes as smoothing the turned picture, for pictures whose strips and bands
// end part way, pictures too thin or too low to smooth, crops, both quarter turns and
// weights down to none (where the strips are not used) and beyond.
TEST(RowPaths, SmoothingBeforeTheTurnGivesTheWholePicturePathsResult) {
  struct Shape {
    int w, h;
  };
  const Shape shapes[] = {{64, 64}, {67, 97}, {9, 33}, {2, 40}, {40, 2}, {3, 3}, {1, 1}, {8, 1}};
  struct Case {
    const char* name;
    Settings settings;
  };
  const Case cases[] = {
      {"turn_90", {.rotation = 1}},
      {"turn_270", {.rotation = 3}},
      {"turn_90_cropped", {.left = 1, .right = 2, .top = 3, .bottom = 1, .rotation = 1}},
      {"turn_270_weight_0", {.weight = 0, .rotation = 3}},
      {"turn_90_weight_99", {.weight = 99, .rotation = 1}},
      {"turn_90_weight_100", {.weight = 100, .rotation = 1}},
      {"turn_90_box_5", {.box = 5, .rotation = 1}},
  };
  for (const Shape& shape : shapes)
    for (const int comps : {3, 1})
      for (const Case& c : cases) {
        TempDir dir;
        const std::string picture = dir.file("in.jpg");
        write_test_jpeg(picture, shape.w, shape.h, comps, banded_samples(shape.w, shape.h, comps, 23), 90);
        const std::string what = std::string(c.name) + " " + std::to_string(shape.w) + " x " +
                                 std::to_string(shape.h) + " x" + std::to_string(comps);
        const Result whole = run_with(PicturePath::whole_picture, dir, picture, c.settings);
        expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, c.settings), what);
      }
}

}  // namespace

namespace {

// An uncompressed BMP of `depth` bits, banded like a photo: 24-bit pixels, or indices
// into a palette of `colours` entries (the depth's full count unless fewer are given).
std::vector<std::uint8_t> banded_bmp(int w, int h, int depth, bool top_down, std::uint32_t seed,
                                     int colours = 0) {
  BmpPicture bmp;
  bmp.width = w;
  bmp.height = top_down ? -h : h;
  bmp.depth = depth;
  const std::vector<unsigned char> samples = banded_samples(w, h, depth == 24 ? 3 : 1, seed);
  if (depth <= 8) {
    const int entries = colours != 0 ? colours : 1 << depth;
    bmp.clr_used = colours;
    for (int i = 0; i < entries; ++i)
      bmp.table.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(i * 91),
                           static_cast<std::uint8_t>(seed % 2 == 0 ? i * 37 : 255 - i)});
  }
  for (int y = 0; y < h; ++y) {
    std::vector<std::uint8_t> row;
    if (depth == 24) {
      row.assign(samples.begin() + static_cast<std::ptrdiff_t>(y) * w * 3,
                 samples.begin() + static_cast<std::ptrdiff_t>(y + 1) * w * 3);
    } else {
      row.assign(static_cast<std::size_t>((w * depth + 7) / 8), 0);
      for (int x = 0; x < w; ++x) {
        const unsigned index = samples[static_cast<std::size_t>(y) * w + x] >> (8 - depth);
        const int bit = x * depth;
        row[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(index << (8 - depth - bit % 8));
      }
    }
    bmp.rows.push_back(row);
  }
  return bmp_bytes(bmp).vec();
}

// Uncompressed BMPs flow by position, bottom-up or top-down, at widths whose rows are
// padded; palettes that miss indices, and files cut short, are read whole. Every
// result equals the whole path's, the cut files' failure included.
TEST(RowPaths, GiveTheWholePicturePathsResultForBmpPictures) {
  std::uint32_t seed = 8080;
  const auto pick = [&](int n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 16) % static_cast<unsigned>(n));
  };
  const int depths[] = {24, 24, 8, 4, 2, 1};
  for (int round = 0; round < 60; ++round) {
    TempDir dir;
    const int w = 1 + pick(round % 4 == 0 ? 300 : 13), h = 1 + pick(round % 4 == 1 ? 300 : 40);
    const int depth = depths[pick(static_cast<int>(std::size(depths)))];
    const bool top_down = pick(3) == 0;
    const int colours = depth <= 8 && pick(4) == 0 ? 1 + pick(1 << depth) : 0;
    std::vector<std::uint8_t> file = banded_bmp(w, h, depth, top_down, seed, colours);
    const int cut = pick(5);  // 1: inside the rows; 2: one byte short (the last row's padding or pixel)
    if (cut == 1) file.resize(file.size() - 1 - static_cast<std::size_t>(pick(static_cast<int>(file.size() / 2))));
    if (cut == 2) file.pop_back();
    const std::string picture = dir.write("in.bmp", file);
    Settings s;
    if (pick(2) == 0) {
      s.left = pick(12) - 3;
      s.right = pick(12) - 3;
      s.top = pick(12) - 3;
      s.bottom = pick(12) - 3;
    }
    s.box = 1 + pick(10);
    s.weight = pick(5) == 0 ? 98 : 1 + pick(97);
    const int scales[] = {1000, 1000, 0, 300, 500, 1500};
    s.scale = scales[pick(6)];
    s.rotation = pick(3) == 0 ? 1 + pick(3) : 0;
    s.gray = pick(4) == 0;
    const std::string what = "round " + std::to_string(round) + ": " + std::to_string(w) + "x" +
                             std::to_string(h) + " depth " + std::to_string(depth) +
                             (top_down ? " top-down" : "") + " colours " + std::to_string(colours) +
                             " cut " + std::to_string(cut == 1 || cut == 2 ? cut : 0);
    const Result whole = run_with(PicturePath::whole_picture, dir, picture, s);
    if (cut == 1 || cut == 2) {
      EXPECT_FALSE(whole.outcome.read) << what;
      EXPECT_NE(text_of(whole.console).find("BMP - short file"), std::string::npos) << what;
    }
    expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, s), what + " one thread");
    expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, s), what + " two threads");
  }
}

// A BMP through a FIFO cannot be read by position: it is read whole, cut or not.
TEST(RowPaths, ReadABmpFromAFifoWhole) {
  for (const bool cut : {false, true}) {
    TempDir dir;
    std::vector<std::uint8_t> file = banded_bmp(37, 29, 24, false, 5);
    if (cut) file.resize(file.size() / 2);
    const std::string fifo = dir.file("in.bmp");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto run_fed = [&](PicturePath path) {
      std::thread feeder{[&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t done = 0; done < file.size();) {
          const ssize_t n = write(fd, file.data() + done, file.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        close(fd);
      }};
      Result r = run_with(path, dir, fifo, {});
      feeder.join();
      return r;
    };
    const Result whole = run_fed(PicturePath::whole_picture);
    EXPECT_EQ(whole.outcome.read, !cut);
    expect_same(whole, run_fed(PicturePath::rows_one_thread), cut ? "cut fifo" : "fifo");
  }
}

}  // namespace

namespace {

struct BmpStreamCase {
  const char* name;
  std::vector<std::uint8_t> file;
  bool streams;
  bool keep_profile = false;
};

// A 24-bit V5 picture whose embedded colour profile lies after its pixels.
std::vector<std::uint8_t> v5_profile_after_pixels() {
  BmpPicture p;
  p.header_size = 124;
  p.width = 2;
  p.height = 2;
  p.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  p.header_masks.assign(20, 0);
  p.header_masks[4] = 0x4D424544;  // "MBED"
  p.header_masks[18] = 124 + 16;   // from the info header's start: just past the rows
  p.header_masks[19] = 4;
  Bytes b = bmp_bytes(p);
  b.append(std::vector<std::uint8_t>{9, 9, 9, 9});
  return b.vec();
}

// Which BMPs give their rows by position: only those whose read cannot go otherwise
// than front to back.
TEST(BmpRows, StreamOnlyWhereTheReadFrontToBackCouldNotDiffer) {
  BmpPicture fields;
  fields.depth = 32;
  fields.compression = 3;
  fields.header_masks = {0xFF0000, 0xFF00, 0xFF};
  fields.header_size = 56;
  fields.rows = {{1, 2, 3, 0}};
  BmpPicture rle;
  rle.depth = 8;
  rle.compression = 1;
  rle.table = {{1, 2, 3}};
  rle.clr_used = 1;
  rle.raw_pixels = std::vector<std::uint8_t>{1, 0, 0, 1};
  std::vector<std::uint8_t> cut = banded_bmp(9, 7, 24, false, 3);
  cut.pop_back();
  const BmpStreamCase cases[] = {
      {"rgb24_bottom_up", banded_bmp(9, 7, 24, false, 3), true},
      {"rgb24_top_down", banded_bmp(9, 7, 24, true, 3), true},
      {"pal8_full", banded_bmp(5, 3, 8, false, 3), true},
      {"pal1_full", banded_bmp(13, 3, 1, true, 3), true},
      {"pal4_short_table", banded_bmp(5, 3, 4, false, 3, 9), false},
      {"cut_by_a_byte", cut, false},
      {"bit_fields", bmp_bytes(fields).vec(), false},
      {"rle8", bmp_bytes(rle).vec(), false},
      {"v5_profile_after_the_pixels_kept", v5_profile_after_pixels(), false, true},
      {"v5_profile_after_the_pixels_not_kept", v5_profile_after_pixels(), true, false},
  };
  for (const BmpStreamCase& c : cases) {
    TempDir dir;
    const std::string picture = dir.write("in.bmp", c.file);
    init_conditions();
    ScopedGlobal<bool> keep{keep_metadata, c.keep_profile};
    PictureFile file{picture.c_str()};
    ASSERT_TRUE(file.opened());
    BmpDecoder decoder;
    ConsoleLog log;
    const ConsoleCapture quiet{log};
    ASSERT_EQ(decoder.start(file.bytes(), picture.c_str()), 0) << c.name;
    EXPECT_EQ(decoder.streams(), c.streams) << c.name;
  }
}

// A file that shrinks after its rows were found whole fails as a short file does:
// its line, the reader's closing line, and no rows.
TEST(BmpRows, AFileCutAfterTheCheckFailsAsAShortFile) {
  TempDir dir;
  const std::vector<std::uint8_t> bytes = banded_bmp(300, 400, 24, false, 11);
  const std::string picture = dir.write("in.bmp", bytes);
  init_conditions();
  PictureFile file{picture.c_str()};
  ASSERT_TRUE(file.opened());
  BmpDecoder decoder;
  ConsoleLog log;
  forget_failures();
  {
    const ConsoleCapture keep{log};
    ASSERT_EQ(decoder.start(file.bytes(), picture.c_str()), 0);
    ASSERT_TRUE(decoder.streams());
    fs::resize_file(picture, bytes.size() / 2);
    std::vector<unsigned char> row(300 * 3);
    unsigned char* rows[1] = {row.data()};
    bool all = true;
    for (int r = 0; r < 400 && all; ++r) all = decoder.read_rows(rows, 1);
    EXPECT_FALSE(all);
    EXPECT_FALSE(decoder.finish());
  }
  EXPECT_EQ(text_of(log), "[out]BMP - short file\nError - exiting from ReadBMP\n");
  EXPECT_NE(std::string(noted_failures()).find("BMP - short file"), std::string::npos);
  forget_failures();
}

}  // namespace

namespace {

// A BMP beyond the pixel budget is refused before any row, as the whole read refuses it.
TEST(RowPaths, RefuseABmpBeyondThePixelBudgetAsTheWholePathDoes) {
  TempDir dir;
  const std::string picture = dir.write("in.bmp", banded_bmp(40, 30, 24, false, 2));
  ScopedGlobal<std::int64_t> budget{max_pixels, 1000};
  const Result whole = run_with(PicturePath::whole_picture, dir, picture, {});
  EXPECT_FALSE(whole.outcome.read);
  EXPECT_NE(whole.reason.find("--max-pixels"), std::string::npos) << whole.reason;
  expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, {}), "one thread");
  expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, {}), "two threads");
}

}  // namespace
