// Every real JPEG (and every file of a kind without a reader) in the shared
// testdata folder gives the outcome its manifest states.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "driver/settings.h"
#include "image/guards.h"
#include "io/jpeg_io.h"
#include "tests/support/capture.h"
#include "tests/support/manifest.h"

namespace {

// Sizes stay 0 and the digest empty unless the read succeeded, so a refused file carries just its
// status and what went to standard error.
struct ReadResult {
  int status;
  int width, height, comps;
  std::string sha256;
  std::string err;
};

ReadResult read_with(const std::string& path, int grayscale) {
  ScopedGlobal<int> setting{gray_scale, grayscale};
  image_strct img{};
  BufferGuard guard{img};
  StreamCapture out{1};
  StreamCapture err{2};
  ReadResult r{};
  r.status = read_JPEG_file(testdata_path(path).c_str(), &img);
  r.err = err.text();
  if (r.status == 0 && img.data != nullptr) {
    r.width = img.x_size;
    r.height = img.y_size;
    r.comps = img.num_components;
    // The cast comes first so that the whole product is worked out in size_t; as int it would
    // overflow for a big enough picture.
    r.sha256 = sha256_hex(img.data, std::size_t(img.x_size) * img.y_size * img.num_components);
  }
  return r;
}

TEST(JpegTestdata, EveryFileGivesItsManifestOutcome) {
  if (!testdata_available()) GTEST_SKIP() << "no testdata folder beside the checkout";
  const auto rows = manifest_rows("JPEG");
  // Without this, a manifest with no JPEG rows would let the loop pass having checked nothing.
  ASSERT_FALSE(rows.empty());
  for (const ManifestRow& row : rows) {
    const Outcome want = parse_outcome(row.expected);
    for (int grayscale : {0, 1}) {
      SCOPED_TRACE(row.path + (grayscale ? " (grayscale)" : ""));
      const ReadResult got = read_with(row.path, grayscale);
      if (want.kind == Outcome::read_ok) {
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.comps, grayscale ? want.gray_comps : want.comps);
        // Checked in both directions: a file whose row names a library warning must print
        // something, and any other file that reads must print nothing.
        const bool warns = row.expected.find("library warning") != std::string::npos;
        EXPECT_EQ(!got.err.empty(), warns) << got.err;
        // Samples of the other setting are skipped. A file with none for this setting gets no
        // digest check.
        for (const ExpectedSample& s : expected_samples_for(row.path)) {
          if (s.grayscale == grayscale) {
            EXPECT_EQ(got.sha256, s.sha256);
          }
        }
      } else {
        ASSERT_EQ(want.kind, Outcome::refused) << row.expected;
        EXPECT_EQ(got.status, want.code);
        std::smatch m;
        // Captures the text between the words "library fatal error: " and the closing bracket that
        // ends the row. A refusal without such text is checked by its code alone.
        if (std::regex_search(row.expected, m, std::regex(R"(library fatal error: (.*)\)$)"))) {
          EXPECT_NE(got.err.find(m[1].str()), std::string::npos) << got.err;
        }
      }
    }
  }
}

TEST(JpegTestdata, KindsWithoutAReaderAreRefused) {
  if (!testdata_available()) GTEST_SKIP() << "no testdata folder beside the checkout";
  for (const ManifestRow& row : manifest_rows("other")) {
    SCOPED_TRACE(row.path);
    const ReadResult got = read_with(row.path, 0);
    if (row.expected.find("RLE kind") != std::string::npos)
      EXPECT_EQ(got.status, 997);
    else
      EXPECT_EQ(got.status, ppm_not_supported);  // the PPM kind has no reader
  }
}

}  // namespace
