// The pictures read through a format library (WebP, HEIF/AVIF, TIFF, JPEG XL) on the
// row paths: their rows are the manifest's samples byte for byte, and the pipeline
// gives what it gives when it reads them whole, for a job that flows, one that turns
// and one that the library's damaged or oversized pictures fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/console.h"
#include "base/guards.h"
#include "base/limits.h"
#include "base/metadata.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/pipeline.h"
#include "driver/rows.h"
#include "io/read_picture.h"
#include "io/reader_input.h"
#include "tests/support/capture.h"
#include "tests/support/manifest.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<ManifestRow> library_rows() {
  if (!testdata_available()) return {};
  std::vector<ManifestRow> rows;
  for (const char* kind : {"WEBP", "HEIF", "TIFF", "JXL"})
    for (ManifestRow& row : manifest_rows(kind)) rows.push_back(std::move(row));
  return rows;
}

std::string case_name(const testing::TestParamInfo<ManifestRow>& info) {
  std::string name = info.param.path;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// The rows a LibraryRows gives, one after another, as the row paths take them.
struct RowsRead {
  int status = -1;
  int width = 0, height = 0, components = 0;
  std::vector<std::uint8_t> pixels;
};

RowsRead rows_of(const std::string& path, int gray) {
  ScopedGlobal<int> grayscale{gray_scale, gray};
  std::memset(&image_color_map, 0, sizeof image_color_map);
  RowsRead r;
  PictureFile file{path.c_str()};
  if (!file.opened()) return r;
  const int kind = identify_file_type(file.bytes());
  if (!is_library_kind(kind)) return r;
  LibraryPicture picture;
  forget_failures();
  r.status = decode_library_picture(file.bytes(), kind, path.c_str(), picture);
  forget_failures();
  if (r.status != 0) return r;
  LibraryRows rows{picture};
  r.width = rows.width();
  r.height = rows.height();
  r.components = rows.components();
  const std::size_t row_bytes = static_cast<std::size_t>(r.width) * r.components;
  r.pixels.resize(row_bytes * r.height);
  // Two rows at a time and then one, as a decoder is asked for a few rows or one.
  for (int y = 0; y < r.height;) {
    const int count = std::min(y % 3 == 0 ? 2 : 1, r.height - y);
    unsigned char* out[2] = {r.pixels.data() + y * row_bytes, r.pixels.data() + (y + 1) * row_bytes};
    if (!rows.read_rows(out, count)) {
      r.status = -2;
      return r;
    }
    y += count;
  }
  unsigned char spare[1];
  unsigned char* beyond[1] = {spare};
  if (rows.read_rows(beyond, 1) || !rows.finish()) r.status = -3;  // no row past the last
  return r;
}

struct Settings {
  int left = 0, right = 0, top = 0, bottom = 0;
  int scale = 1000, rotation = 0, gray = 0, contrast = 0;
  bool orient = false;      // --auto-orient
  std::int64_t pixels = 0;  // the pixel budget when not 0
};

struct Result {
  PictureOutcome outcome{};
  std::string console;
  std::vector<std::uint8_t> jpeg;
  bool jpeg_exists = false;
  std::string reason;
};

// A run's text with its own scratch folder's name taken out.
std::string without_folder(std::string text, const TempDir& dir) {
  const std::string name = dir.path().string();
  for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, name.size(), "DIR");
  return text;
}

Result run_with(PicturePath path, const std::string& picture, const Settings& s) {
  TempDir dir;
  init_conditions();
  ScopedGlobal<PicturePath> way{picture_path, path};
  ScopedGlobal<std::int64_t> budget{max_pixels, s.pixels != 0 ? s.pixels : max_pixels};
  ScopedGlobal<bool> upright{auto_orient, s.orient};
  left_boarder = s.left;
  right_boarder = s.right;
  top_boarder = s.top;
  bottom_boarder = s.bottom;
  scale_factor = s.scale;
  image_rotation = s.rotation;
  gray_scale = s.gray;
  contrast_correct_image = s.contrast;
  std::memset(&image_color_map, 0, sizeof image_color_map);
  Result r;
  const std::string out = dir.file("out.j70");
  forget_failures();
  ConsoleLog log;
  {
    const ConsoleCapture keep{log};
    r.outcome = run_pipeline({picture.c_str(), out, dir.file("out.ps")});
  }
  for (const ConsoleChunk& c : log)
    r.console += (c.stream == 2 ? "[err]" : "[out]") + without_folder(c.text, dir);
  r.reason = without_folder(noted_failures(), dir);
  forget_failures();
  r.jpeg_exists = fs::exists(out);
  if (r.jpeg_exists) r.jpeg = read_file_bytes(out);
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
  EXPECT_EQ(rows.reason, whole.reason) << what;
}

class LibraryFile : public testing::TestWithParam<ManifestRow> {};

// Read as the row paths read it, a file gives the rows its manifest digest names, with
// and without grayscale; a file the manifest says is refused gives none.
TEST_P(LibraryFile, GivesTheManifestSamplesAsRows) {
  const ManifestRow& row = GetParam();
  const std::vector<ExpectedSample> samples = expected_samples_for(row.path);
  for (const int gray : {0, 1}) {
    SCOPED_TRACE(row.path + (gray ? " (grayscale)" : ""));
    const RowsRead r = rows_of(testdata_path(row.path), gray);
    if (parse_outcome(row.expected).kind != Outcome::read_ok) {
      EXPECT_GT(r.status, 0);
      continue;
    }
    ASSERT_EQ(r.status, 0);
    int digests = 0;
    for (const ExpectedSample& s : samples) {
      if (s.grayscale != gray) continue;
      EXPECT_EQ(r.width, s.width);
      EXPECT_EQ(r.height, s.height);
      EXPECT_EQ(r.components, s.components);
      EXPECT_EQ(sha256_hex(r.pixels.data(), r.pixels.size()), s.sha256);
      ++digests;
    }
    EXPECT_EQ(digests, 1);
  }
}

// Through the pipeline: a crop and a scale that flow, a turn whose rows go straight to
// the turned block, and the default job on two threads, each against the whole path.
// A damaged file fails on every path with nothing written.
TEST_P(LibraryFile, GivesTheWholePathsResultOnTheRowPaths) {
  const ManifestRow& row = GetParam();
  const std::string path = testdata_path(row.path);
  const bool reads = parse_outcome(row.expected).kind == Outcome::read_ok;
  struct Job {
    const char* what;
    Settings settings;
    PicturePath path;
  };
  const Job jobs[] = {
      {"default job on two threads", {}, PicturePath::rows_two_threads},
      {"crop and scale", {.left = 3, .right = 1, .top = 2, .bottom = 5, .scale = 700}, PicturePath::rows_one_thread},
      {"grayscale, scaled up", {.scale = 1300, .gray = 1}, PicturePath::rows_one_thread},
      {"turn and crop", {.left = 1, .top = 4, .rotation = rotate_90}, PicturePath::rows_one_thread},
      {"half turn, grayscale", {.rotation = rotate_180, .gray = 1}, PicturePath::rows_one_thread},
      // Counted as the turned rows are placed, on the second thread.
      {"turn and stretch on two threads", {.top = 1, .rotation = rotate_90, .contrast = 1},
       PicturePath::rows_two_threads},
      // A WebP's EXIF orientation turns it upright first: it is read whole.
      {"turned upright, cropped", {.left = 2, .bottom = 3, .orient = true}, PicturePath::rows_one_thread},
      {"turned upright and turned", {.rotation = rotate_270, .orient = true}, PicturePath::rows_one_thread},
  };
  for (const Job& job : jobs) {
    const Result whole = run_with(PicturePath::whole_picture, path, job.settings);
    const Result rows = run_with(job.path, path, job.settings);
    expect_same(whole, rows, row.path + ": " + job.what);
    EXPECT_EQ(rows.outcome.read, reads) << row.path << ": " << job.what;
    if (!reads) {
      EXPECT_FALSE(rows.jpeg_exists) << row.path << ": " << job.what;
    }
  }
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LibraryFile);  // no testdata folder beside the checkout
INSTANTIATE_TEST_SUITE_P(Testdata, LibraryFile, testing::ValuesIn(library_rows()), case_name);

// One picture of each kind that reads, and its pixels.
struct KindFile {
  const char* kind;
  const char* path;
  int width, height;
};
constexpr KindFile kind_files[] = {
    {"WebP lossy", "libwebp-test-data/test.webp", 128, 128},
    {"WebP lossless", "libwebp-test-data/lossless1.webp", 1000, 307},
    {"HEIC", "libheif/examples/example.heic", 1280, 854},
    {"AVIF", "libheif/examples/example.avif", 800, 533},
    {"TIFF", "pillow/hopper_lzw.tif", 128, 128},
    {"JPEG XL", "libjxl-conformance/testcases/bicycles/input.jxl", 1024, 631},
};

// A file cut short fails on the row paths as it does whole: no picture from part of
// a file, and nothing written.
TEST(LibraryRows, AFileCutShortFailsWithNothingWritten) {
  if (!testdata_available()) GTEST_SKIP() << "no testdata";
  for (const KindFile& k : kind_files) {
    std::vector<std::uint8_t> bytes = read_file_bytes(testdata_path(k.path));
    bytes.resize(bytes.size() * 2 / 3);
    TempFile cut{bytes};
    for (const int rotation : {int{rotate_0}, int{rotate_90}}) {
      const Settings s{.rotation = rotation};
      const Result whole = run_with(PicturePath::whole_picture, cut.path(), s);
      const Result rows = run_with(PicturePath::rows_one_thread, cut.path(), s);
      expect_same(whole, rows, k.kind);
      EXPECT_FALSE(rows.outcome.read) << k.kind;
      EXPECT_FALSE(rows.jpeg_exists) << k.kind;
      EXPECT_FALSE(rows.reason.empty()) << k.kind;
    }
  }
}

// A picture beyond the pixel budget is refused with the budget's line on every path;
// a WebP and a JPEG XL cut just after their headers still are, so the budget is asked
// before anything is decoded.
TEST(LibraryRows, ThePixelBudgetRefusesBeforeDecoding) {
  if (!testdata_available()) GTEST_SKIP() << "no testdata";
  for (const KindFile& k : kind_files) {
    const Settings s{.pixels = std::int64_t{k.width} * k.height - 1};
    const Result whole = run_with(PicturePath::whole_picture, testdata_path(k.path), s);
    const Result rows = run_with(PicturePath::rows_one_thread, testdata_path(k.path), s);
    expect_same(whole, rows, k.kind);
    EXPECT_FALSE(rows.outcome.read) << k.kind;
    EXPECT_NE(rows.reason.find("is more than the limit of"), std::string::npos) << k.kind << ": " << rows.reason;
    const Result within = run_with(PicturePath::rows_one_thread, testdata_path(k.path),
                                   Settings{.pixels = std::int64_t{k.width} * k.height});
    EXPECT_TRUE(within.outcome.read && !within.outcome.failed) << k.kind << ": " << within.reason;
  }
  for (const auto& [path, header] : {std::pair{"libwebp-test-data/lossless1.webp", 64},
                                     std::pair{"libjxl-conformance/testcases/bicycles/input.jxl", 64}}) {
    std::vector<std::uint8_t> bytes = read_file_bytes(testdata_path(path));
    bytes.resize(header);
    TempFile cut{bytes};
    const Result small = run_with(PicturePath::rows_one_thread, cut.path(), Settings{.pixels = 1000});
    EXPECT_NE(small.reason.find("is more than the limit of"), std::string::npos) << path << ": " << small.reason;
    const Result big = run_with(PicturePath::rows_one_thread, cut.path(), Settings{});
    EXPECT_EQ(big.reason.find("is more than the limit of"), std::string::npos) << path << ": " << big.reason;
    EXPECT_FALSE(big.outcome.read) << path;
  }
}

}  // namespace

namespace {

// A HEIF file of 1.3 KB whose coded picture claims far more than its header (42662 x
// 42662, or 8447 x 65535, where the header says nothing at all) is refused by
// libheif's side limit before any plane is made: it once took 3 and 10 GB.
TEST(HostileHeif, ACodedPictureLargerThanItsHeaderIsRefusedBeforeItsPlanes) {
  for (const char* name : {"heif-coded-larger-than-claimed-square", "heif-coded-larger-than-claimed-tall"}) {
    TempDir dir;
    std::filesystem::copy_file(std::filesystem::path{PELMORA_SOURCE_DIR} / "fuzz/regressions/formats" / name,
                               dir.file("x.heic"));
    RunSurroundings limited;
    limited.timeout_seconds = 60;
    const RunResult r = run_pelmora({"x.heic"}, dir.path().string(), limited);
    EXPECT_FALSE(r.timed_out) << name;
    EXPECT_EQ(r.status, 2) << name << r.err;
    EXPECT_NE(r.err.find("pelmora: x.heic: heif_decode_image: "), std::string::npos) << name << r.err;
    EXPECT_NE(r.err.find("Security limit exceeded"), std::string::npos) << name << r.err;
    EXPECT_LT(r.peak_kib, 200L * 1024) << name;
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.he70"))) << name;
  }
}

}  // namespace
