// A GIF that is not interlaced flows row by row from its LZW decoder: on every row
// path (flow on one thread and two, rows straight into the turned block) it gives
// what the whole-picture path gives: the same console text on both streams, in
// order, the same JPEG byte for byte, the same files and the same outcome, for a
// sound picture and for one that turns out damaged part way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/guards.h"
#include "base/limits.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/pipeline.h"
#include "driver/rows.h"
#include "io/gif_reader.h"
#include "io/reader_input.h"
#include "tests/support/gif_builder.h"
#include "tests/support/manifest.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gif::Rgb;
using Pixels = std::vector<unsigned>;

struct Settings {
  int left = 0, right = 0, top = 0, bottom = 0;
  int box = 3, weight = 70, scale = 1000, rotation = 0;
  int contrast = 0, gray = 0;
  std::int64_t budget = 0;  // --max-pixels; 0 leaves the default
};

struct Result {
  PictureOutcome outcome{};
  std::string console;  // both streams in order, each piece marked with its stream
  bool jpeg_exists = false;
  std::vector<std::uint8_t> jpeg;
  std::vector<std::string> files;  // what is in the folder afterwards
  std::string reason;               // why the word failed, as its line will say
};

Result run_with(PicturePath path, const TempDir& dir, const std::string& picture, const Settings& s) {
  init_conditions();
  ScopedGlobal<PicturePath> way{picture_path, path};
  ScopedGlobal<std::int64_t> budget{max_pixels, s.budget != 0 ? s.budget : max_pixels};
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
  Result r;
  const std::string out = dir.file("out.jpg");
  ConsoleLog log;
  forget_failures();
  {
    const ConsoleCapture keep{log};
    r.outcome = run_pipeline({picture.c_str(), out, dir.file("out.ps")});
  }
  for (const ConsoleChunk& c : log) r.console += (c.stream == 2 ? "[err]" : "[out]") + c.text;
  r.reason = noted_failures();
  forget_failures();
  r.jpeg_exists = fs::exists(out);
  if (r.jpeg_exists) {
    r.jpeg = read_file_bytes(out);
    fs::remove(out);
  }
  for (const auto& entry : fs::directory_iterator(dir.path())) r.files.push_back(entry.path().filename());
  std::sort(r.files.begin(), r.files.end());
  init_conditions();
  image_rotation = 0;
  return r;
}

void expect_same(const Result& whole, const Result& rows, const std::string& what) {
  EXPECT_EQ(rows.outcome.read, whole.outcome.read) << what;
  EXPECT_EQ(rows.outcome.failed, whole.outcome.failed) << what;
  EXPECT_EQ(rows.console, whole.console) << what;
  EXPECT_EQ(rows.jpeg_exists, whole.jpeg_exists) << what;
  EXPECT_TRUE(rows.jpeg == whole.jpeg) << what << ": the JPEG files differ";
  EXPECT_EQ(rows.files, whole.files) << what;
  EXPECT_EQ(rows.reason, whole.reason) << what;
}

// The whole path's result, and every row path's compared with it.
Result expect_every_path_alike(const TempDir& dir, const std::string& picture, const Settings& s,
                               const std::string& what) {
  const Result whole = run_with(PicturePath::whole_picture, dir, picture, s);
  expect_same(whole, run_with(PicturePath::rows_one_thread, dir, picture, s), what + ", one thread");
  expect_same(whole, run_with(PicturePath::rows_two_threads, dir, picture, s), what + ", two threads");
  return whole;
}

// Banded like a photo, with noise, so that smoothing, crop and scale all show.
Pixels banded(int w, int h, unsigned colours, std::uint32_t seed) {
  Pixels p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      p.push_back(static_cast<unsigned>((x + 2 * y) / 5 + ((seed >> 16) & 3)) % colours);
    }
  return p;
}

std::vector<Rgb> colours(std::size_t n) {
  std::vector<Rgb> p;
  for (std::size_t i = 0; i < n; ++i)
    p.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i * 11),
                 static_cast<std::uint8_t>(i * 71)});
  return p;
}

std::vector<Rgb> grays(std::size_t n) {
  std::vector<Rgb> p;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v = static_cast<std::uint8_t>(i * 255 / (n > 1 ? n - 1 : 1));
    p.push_back({v, v, v});
  }
  return p;
}

struct PictureCase {
  std::string name;
  gif::File file;
  bool streams;  // what GifDecoder::streams() must say of it
};

// Sizes from one pixel to a few hundred, every code width, colour and gray palettes,
// a palette short of the indices, no table at all, a local table, clear codes in the
// middle and a table that fills up, a screen larger than the image, blocks before it.
std::vector<PictureCase> picture_cases() {
  std::vector<PictureCase> cases;
  const auto add = [&](std::string name, int w, int h, int code_size, const std::vector<Rgb>& palette,
                       unsigned index_count, std::uint32_t seed, const gif::LzwOptions& options = {},
                       bool interlaced = false) {
    cases.push_back({std::move(name),
                     gif::picture(w, h, banded(w, h, index_count, seed), palette, code_size, interlaced, options),
                     !interlaced});
  };
  add("1x1", 1, 1, 2, colours(4), 4, 1);
  add("7x5 code 2", 7, 5, 2, colours(4), 4, 2);
  add("40x30 code 3", 40, 30, 3, colours(8), 8, 3);
  add("33x47 code 4 gray", 33, 47, 4, grays(16), 16, 4);
  add("300x40 code 8", 300, 40, 8, colours(256), 256, 5);
  add("13x300 code 8 gray", 13, 300, 8, grays(256), 256, 6);
  add("120x90 code 7", 120, 90, 7, colours(128), 128, 7);
  // Indices of 9 and 11 bits: the reader takes their low 8 bits.
  add("64x48 code 9", 64, 48, 9, colours(256), 512, 8);
  add("50x60 code 11", 50, 60, 11, colours(256), 2048, 9);
  add("80x70 beyond the map", 80, 70, 4, colours(5), 16, 10);
  gif::LzwOptions clears;
  clears.clear_before = {5, 700, 701, 3000};
  add("90x80 clear codes", 90, 80, 8, colours(256), 256, 11, clears);
  gif::LzwOptions full;
  full.clear_when_full = true;
  add("257x203 table full, cleared", 257, 203, 8, colours(256), 256, 12, full);
  add("257x203 table full, kept", 257, 203, 8, colours(256), 256, 13);
  gif::LzwOptions no_end;
  no_end.end_code = false;
  add("30x20 without end code", 30, 20, 5, colours(32), 32, 14, no_end);
  add("61x39 interlaced", 61, 39, 6, colours(64), 64, 15, {}, true);

  gif::File no_table = gif::picture(24, 18, banded(24, 18, 4, 16), {}, 2);
  no_table.screen_bits_without_table = 1;
  cases.push_back({"24x18 no colour table", no_table, true});
  gif::File local = gif::picture(35, 25, banded(35, 25, 16, 17), colours(4), 4);
  local.local = grays(16);
  cases.push_back({"35x25 local gray table", local, true});
  gif::File screen = gif::picture(20, 15, banded(20, 15, 8, 18), colours(8), 3);
  screen.screen_width = 300;
  screen.screen_height = 200;
  screen.before_image = gif::extension(0xF9, {1, 0, 0, 0});
  for (int i = 0; i < 12; ++i) screen.before_image.push_back(0x07);
  cases.push_back({"20x15 on a larger screen, blocks before", screen, true});
  return cases;
}

std::vector<Settings> settings_cases() {
  std::vector<Settings> s(10);
  s[1].left = 2, s[1].right = 3, s[1].top = 1, s[1].bottom = 4;           // crop
  s[2].left = 1, s[2].top = 2, s[2].scale = 900;                          // crop and scale
  s[3].scale = 300, s[3].box = 5, s[3].weight = 40;                       // shrink, a wider box
  s[4].scale = 1500;                                                      // enlarge
  s[5].rotation = 1, s[5].left = 1, s[5].bottom = 2;                      // rows into the turned block
  s[6].rotation = 2;
  s[7].rotation = 3, s[7].gray = 1;
  s[8].contrast = 1;                                                      // read whole
  s[9].gray = 1, s[9].weight = 98, s[9].box = 1;
  return s;
}

std::string describe(const Settings& s) {
  return "crop " + std::to_string(s.left) + "," + std::to_string(s.right) + "," + std::to_string(s.top) +
         "," + std::to_string(s.bottom) + " box " + std::to_string(s.box) + " weight " +
         std::to_string(s.weight) + " scale " + std::to_string(s.scale) + " rotation " +
         std::to_string(s.rotation) + " contrast " + std::to_string(s.contrast) + " gray " +
         std::to_string(s.gray);
}

TEST(GifRows, OnlyAPictureThatIsNotInterlacedStreams) {
  for (const PictureCase& c : picture_cases()) {
    const TempFile file{c.file.bytes(), "in.gif"};
    init_conditions();
    PictureFile picture{file.path()};
    ASSERT_TRUE(picture.opened());
    GifDecoder decoder;
    ConsoleLog quiet;
    const ConsoleCapture keep{quiet};
    ASSERT_EQ(decoder.start(picture.bytes(), file.path()), 0) << c.name;
    EXPECT_EQ(decoder.streams(), c.streams) << c.name;
  }
}

// Every picture under every setting: the row paths give the whole path's result.
TEST(GifRows, GiveTheWholePicturePathsResult) {
  const std::vector<Settings> settings = settings_cases();
  for (const PictureCase& c : picture_cases()) {
    TempDir dir;
    const std::string picture = dir.write("in.gif", c.file.bytes());
    for (std::size_t i = 0; i < settings.size(); ++i) {
      const Settings& s = settings[i];
      const Result whole = expect_every_path_alike(dir, picture, s, c.name + ", " + describe(s));
      // The crops and shrinks leave some small pictures nothing to write; the default job writes every one.
      if (i == 0) {
        EXPECT_TRUE(whole.outcome.read && whole.jpeg_exists) << c.name << whole.console << whole.reason;
      }
    }
  }
}

// What the reader says of made-up colours (on standard error, at the end of the read)
// comes before the stages' lines on every path, as in the whole read.
TEST(GifRows, MadeUpColoursAreSaidBeforeTheStagesLines) {
  TempDir dir;
  const std::string picture =
      dir.write("in.gif", gif::picture(16, 12, banded(16, 12, 16, 3), colours(5), 4).bytes());
  const Result whole = expect_every_path_alike(dir, picture, {}, "beyond the map");
  const std::size_t warning = whole.console.find("[err]pelmora: ");
  ASSERT_NE(warning, std::string::npos) << whole.console;
  EXPECT_NE(whole.console.find("beyond the 8 entries of the colour map"), std::string::npos);
  EXPECT_LT(warning, whole.console.find("smoothing image"));
}

// Every pixel as a raw code, each code as wide as after a clear (a clear code comes
// often enough that the table never makes them wider), then a clear, a raw code and a
// code the table has never defined.
std::vector<std::uint8_t> raw_codes_then_a_bad_one(const Pixels& pixels, int code_size) {
  const unsigned clear = 1u << code_size;
  const int width = code_size + 1;
  gif::BitWriter bits;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % (clear / 2) == 0) bits.put(clear, width);
    bits.put(pixels[i], width);
  }
  bits.put(clear, width);
  bits.put(0, width);
  bits.put(2 * clear - 1, width);
  return bits.finish();
}

// A file cut or damaged anywhere in its image data, or just after it: the word fails
// (or not) exactly as the whole read says, with the same lines and no output file.
TEST(GifRows, ADamagedFileFailsAsTheWholeReadSays) {
  const gif::File sound = gif::picture(97, 61, banded(97, 61, 64, 21), colours(64), 6);
  const std::vector<std::uint8_t> bytes = sound.bytes();
  const std::size_t data_at = bytes.size() - sound.data.size() - 1;  // before the trailer
  struct Damage {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string says;  // what the whole read's text must hold; empty: the read succeeds
  };
  std::vector<Damage> damages;
  for (const std::size_t keep : {data_at, data_at + 1, data_at + 100, bytes.size() / 2 + 7,
                                 bytes.size() - 40, bytes.size() - 10})
    damages.push_back({"cut to " + std::to_string(keep) + " bytes",
                       std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep)),
                       "Premature EOF in GIF file\nError - exiting from ReadGif"});
  // The image's data are whole and only the terminator or trailer is missing: the
  // whole read never looks past the last pixel, so neither does the row path.
  damages.push_back({"without trailer", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 1), ""});
  damages.push_back({"without terminator", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 2), ""});
  gif::File early_end = sound;
  early_end.data = gif::sub_blocks(gif::lzw_encode(banded(97, 30, 64, 21), 6));
  damages.push_back({"end code at row 30", early_end.bytes(), "Premature end of GIF image\nError - exiting"});
  gif::File dry = sound;
  gif::LzwOptions no_end;
  no_end.end_code = false;
  dry.data = gif::sub_blocks(gif::lzw_encode(banded(97, 40, 64, 21), 6, no_end));
  damages.push_back({"blocks end at row 40", dry.bytes(), "Ran out of GIF bits\nPremature end of GIF image\n"});
  gif::File corrupt = sound;
  corrupt.data = gif::sub_blocks(raw_codes_then_a_bad_one(banded(97, 25, 64, 21), 6));
  damages.push_back({"a code beyond the table at row 25", corrupt.bytes(),
                     "Corrupt data in GIF file\nError - exiting from ReadGif"});

  const std::vector<Settings> settings = settings_cases();
  for (const Damage& d : damages) {
    TempDir dir;
    const std::string picture = dir.write("in.gif", d.bytes);
    for (const Settings& s : settings) {
      const Result whole = expect_every_path_alike(dir, picture, s, d.name + ", " + describe(s));
      if (d.says.empty()) {
        EXPECT_TRUE(whole.outcome.read && whole.jpeg_exists) << d.name << whole.console;
        continue;
      }
      EXPECT_FALSE(whole.outcome.read) << d.name;
      EXPECT_FALSE(whole.jpeg_exists) << d.name;
      EXPECT_EQ(whole.files, std::vector<std::string>{"in.gif"}) << d.name;
      EXPECT_NE(whole.console.find(d.says), std::string::npos) << d.name << ": " << whole.console;
    }
  }
}

// Pictures the whole read refuses before any pixel: beyond the pixel budget, without
// rows or columns, or too large for a block. Refused alike on every path.
TEST(GifRows, APictureTheWholeReadRefusesIsRefusedAlike) {
  struct Refusal {
    std::string name;
    int width, height;
    std::int64_t budget;
  };
  const Refusal refusals[] = {{"beyond the budget", 40, 30, 1199},
                              {"at the budget", 40, 30, 1200},
                              {"no columns", 0, 30, 0},
                              {"no rows", 40, 0, 0},
                              {"too large for a block", 65535, 65535, std::int64_t{1} << 40}};
  for (const Refusal& r : refusals) {
    gif::File f = gif::picture(40, 30, banded(40, 30, 4, 2), colours(4), 2);
    f.width = r.width;
    f.height = r.height;
    TempDir dir;
    const std::string picture = dir.write("in.gif", f.bytes());
    Settings s;
    s.budget = r.budget;
    const Result whole = expect_every_path_alike(dir, picture, s, r.name);
    s.rotation = 1;
    expect_every_path_alike(dir, picture, s, r.name + ", turned");
    EXPECT_EQ(whole.jpeg_exists, r.name == "at the budget") << r.name << whole.console;
  }
}

// A GIF is read front to back, so through a FIFO it flows as from a regular file.
TEST(GifRows, FlowFromAFifo) {
  for (const bool cut : {false, true}) {
    TempDir dir;
    std::vector<std::uint8_t> file = gif::picture(53, 41, banded(53, 41, 32, 9), colours(32), 5).bytes();
    if (cut) file.resize(file.size() / 2);
    const std::string fifo = dir.file("in.gif");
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

// The real GIFs of the shared testdata: every row path gives the whole path's result.
TEST(GifRows, RealFilesGiveTheWholePicturePathsResult) {
  if (!testdata_available()) GTEST_SKIP() << "the shared testdata folder is not beside the source";
  Settings cropped;
  cropped.left = cropped.top = 3;
  cropped.scale = 700;
  Settings turned;
  turned.rotation = 1;
  const std::vector<ManifestRow> rows = manifest_rows("GIF");
  ASSERT_FALSE(rows.empty());
  TempDir dir;
  for (const ManifestRow& row : rows) {
    const std::string path = testdata_path(row.path);
    for (const Settings& s : {Settings{}, cropped, turned})
      expect_every_path_alike(dir, path, s, row.path + ", " + describe(s));
  }
}

}  // namespace
