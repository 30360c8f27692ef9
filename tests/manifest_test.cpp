// Every real picture of the shared testdata folder, one test case each, read the
// way the pipeline reads it (first-byte dispatch, then the kind's reader) with
// grayscale off and on, against the outcome its manifest row states.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "io/read_picture.h"
#include "tests/support/manifest.h"
#include "tests/support/reader_run.h"

namespace {

// The reader's standard-output lines the manifest quotes, joined without their
// line ends (some readers end a message without one, and the next continues it):
// the notices printed for every file (GIF extensions, Targa sizes) are left out.
std::string quoted_part(const std::string& out) {
  std::string kept;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    if (line.rfind("Ignoring GIF extension block", 0) != 0 && line.rfind("TGA img is ", 0) != 0 &&
        line.rfind("making buffer ", 0) != 0)
      kept += line;
    start = end + 1;
  }
  return kept;
}

std::string joined(const std::vector<std::string>& messages) {
  std::string all;
  for (const std::string& m : messages) all += m;
  return all;
}

// The words a reader's message must hold for a fault the manifest describes.
std::string fault_words(const std::string& fault) {
  if (fault.find("CRC") != std::string::npos) return "bad CRC";
  if (fault.find("IHDR") != std::string::npos) return "IHDR";
  if (fault.find("cut short") != std::string::npos) return "the file ends";
  if (fault.find("no IDAT") != std::string::npos) return "no IDAT";
  // Of a library's own text, the call or module that failed (its wording is the library's).
  if (fault.rfind("the library: ", 0) == 0) {
    const std::string text = fault.substr(13);
    return text.substr(0, text.find(':'));
  }
  return fault;
}

// Lines on standard error other than a library's warnings, which are shown a line each.
long lines_beyond_warnings(const std::string& err) {
  long lines = 0;
  std::size_t start = 0;
  for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
    if (err.substr(start, end - start).find(": libtiff warning: ") == std::string::npos) ++lines;
  return lines;
}

class RealFile : public testing::TestWithParam<ManifestRow> {};

TEST_P(RealFile, GivesItsManifestOutcome) {
  const ManifestRow& row = GetParam();
  const Outcome want = parse_outcome(row.expected);
  const std::vector<ExpectedSample> samples = expected_samples_for(row.path);
  const std::string path = testdata_path(row.path);
  for (const int gray : {0, 1}) {
    SCOPED_TRACE(row.expected + (gray ? " (grayscale)" : ""));
    // Colour-map slots a file never fills hold 0, as in the first picture of a run.
    std::memset(&image_color_map, 0, sizeof image_color_map);
    const ReaderRun r = run_reader(read_JPEG_file, path.c_str(), gray, 0);
    EXPECT_TRUE(r.fds_balanced);
    if (row.kind == "other") {
      EXPECT_EQ(r.status, row.expected.find("RLE kind") != std::string::npos ? 997 : ppm_not_supported);
      continue;
    }
    const bool reads = want.kind == Outcome::read_ok ||
                       (want.kind == Outcome::unsure_other && !samples.empty());
    if (reads) {
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      if (want.kind == Outcome::read_ok) {
        EXPECT_EQ(r.width, want.width);
        EXPECT_EQ(r.height, want.height);
        EXPECT_EQ(r.comps, gray ? want.gray_comps : want.comps);
      }
      int digests = 0;
      for (const ExpectedSample& s : samples) {
        if (s.grayscale != gray) continue;
        EXPECT_EQ(r.width, s.width);
        EXPECT_EQ(r.height, s.height);
        EXPECT_EQ(r.comps, s.components);
        EXPECT_EQ(sha256_hex(r.pixels.data(), r.pixels.size()), s.sha256);
        ++digests;
      }
      EXPECT_EQ(digests, 1) << "one digest for each grayscale setting";
      if (row.kind == "JPEG") {  // the library's first warning, and only when the row says so
        EXPECT_EQ(!r.err.empty(), row.expected.find("library warning") != std::string::npos) << r.err;
      }
      if (row.kind == "JPEG+") {  // read as stored: one notice of an orientation not applied
        const bool oriented = row.expected.find("EXIF orientation") != std::string::npos;
        EXPECT_EQ(r.err.find("its EXIF orientation (") != std::string::npos, oriented) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), oriented ? 1 : 0) << r.err;
      }
    } else if (want.kind == Outcome::refused && want.code == -1) {
      EXPECT_NE(r.status, 0);
      if (row.kind == "PNG" || row.kind == "WEBP" || row.kind == "HEIF" || row.kind == "TIFF" ||
          row.kind == "JXL") {
        // The fault named in the word's reason, and no block; nothing else is said
        // but a library's warnings.
        EXPECT_FALSE(r.has_data);
        EXPECT_EQ(lines_beyond_warnings(r.err), 0) << r.err;
        EXPECT_NE(r.reason.find(fault_words(want.fault)), std::string::npos) << r.reason;
      }
    } else if (want.kind == Outcome::refused || want.kind == Outcome::fatal) {
      EXPECT_EQ(r.status, want.code) << r.out;
      EXPECT_EQ(quoted_part(r.out), joined(want.messages));
      std::smatch m;
      if (std::regex_search(row.expected, m, std::regex(R"(library fatal error: (.*)\)$)"))) {
        EXPECT_EQ(r.reason, m[1].str()) << r.err;
      }
    } else if (want.kind == Outcome::unsure_other) {
      EXPECT_NE(r.status, 0);  // the other open choice: the file is refused
    }
    // "not provided for": only that the read ends, with its file closed.
  }
}

// Test names from the file's path: bmpsuite/b/badbitcount.bmp is bmpsuite_b_badbitcount_bmp.
std::string case_name(const testing::TestParamInfo<ManifestRow>& info) {
  std::string name = info.param.path;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::vector<ManifestRow> every_row() {
  if (!testdata_available()) return {};
  std::vector<ManifestRow> rows;
  for (const char* kind : {"GIF", "BMP", "BMP+", "TGA", "TGA+", "JPEG", "JPEG+", "PNG", "WEBP", "HEIF", "TIFF", "JXL", "other"})
    for (ManifestRow& row : manifest_rows(kind)) rows.push_back(std::move(row));
  return rows;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealFile);  // no testdata folder beside the checkout
INSTANTIATE_TEST_SUITE_P(Testdata, RealFile, testing::ValuesIn(every_row()), case_name);

// Without the real files their tests are not made at all; this one then stands for
// them in the run, skipped, and says where they were looked for. With them, every
// file the manifest names is there.
TEST(RealFiles, AreWhereTheTestsLookForThem) {
  if (!testdata_available())
    GTEST_SKIP() << "the real test files are not at " << testdata_path("")
                 << " (no manifest.tsv; configure with -DPELMORA_TESTDATA=DIR or set PELMORA_TESTDATA):"
                    " the test of each real file is skipped";
  for (const ManifestRow& row : every_row())
    EXPECT_TRUE(std::filesystem::exists(testdata_path(row.path))) << row.path << " is in the manifest, not in the folder";
}

}  // namespace
