// The scale and postscript options end to end, through the built program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/temp_dir.h"

namespace {

using Samples = std::vector<unsigned char>;

// A smooth picture: JPEG keeps it close, so outputs can be compared sample by sample.
Samples gradient(int w, int h, int comps) {
  Samples s;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c)
        s.push_back(static_cast<unsigned char>(40 + x * 100 / w + y * 60 / h + c * 20));
  return s;
}

std::string read_text(const std::string& name) {
  const std::vector<std::uint8_t> bytes = read_file_bytes(name);
  return {bytes.begin(), bytes.end()};
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class ScalePsPipeline : public testing::Test {
 protected:
  void picture(const std::string& name, int w, int h, int comps) {
    write_test_jpeg(dir.file(name), w, h, comps, gradient(w, h, comps));
  }
  RunResult run(const std::vector<std::string>& words) {
    return run_pelmora(words, dir.path().string());
  }
  TempDir dir;
};

TEST_F(ScalePsPipeline, HalfScaleRoundsTheSizeHalvesUp) {
  picture("pic.jpg", 641, 480, 3);
  const RunResult r = run({"scale", "0.5", "pic.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.out, "smoothing image with 70 weight\n"));
  EXPECT_TRUE(contains(r.out, "\nscaling picture, 641, 480 to  321, 240\n")) << r.out;
  EXPECT_TRUE(contains(r.out, "\nwriting JPEG pic.j70\n"));
  const DecodedJpeg out = decode_jpeg_for_check(dir.file("pic.j70"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.width, 321);
  EXPECT_EQ(out.height, 240);
  EXPECT_EQ(out.components, 3);
}

// scale 0.0004 is a factor of 0: no picture of 0 x 0, so the unscaled one is written.
TEST_F(ScalePsPipeline, ZeroScaleWritesTheUnscaledPicture) {
  picture("pic.jpg", 40, 30, 1);
  const RunResult r = run({"scale", "0.0004", "pic.jpg"});
  EXPECT_TRUE(contains(r.out, "\nscaling picture, 40, 30 to  0, 0\n"
                              "failed to allocate buffer for scaling the image\n\n"
                              "writing JPEG pic.j70\n"))
      << r.out;
  const DecodedJpeg out = decode_jpeg_for_check(dir.file("pic.j70"));
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.width, 40);
  EXPECT_EQ(out.height, 30);
}

TEST_F(ScalePsPipeline, GrayPostscriptPage) {
  picture("gray.jpg", 20, 30, 1);
  const RunResult r = run({"postscript", "gray.jpg"});
  EXPECT_TRUE(contains(r.out, "smoothing image with 70 weight\n"));
  EXPECT_TRUE(contains(r.out, "\nWriting PS file gray.ps\nwriting JPEG gray.j70\n")) << r.out;
  const std::string ps = read_text(dir.file("gray.ps"));
  EXPECT_EQ(ps.rfind("%!PS-Adobe-2.0 EPSF-2.0\n%%Creator: pelmora\n%%Title: gray.ps\n", 0), 0u);
  EXPECT_TRUE(contains(ps, "\n/picstr 20 string def\n"));
  EXPECT_TRUE(contains(ps, "\n20 30 8\n"));
  EXPECT_FALSE(contains(r.out, "writing color PostScript"));
}

// ---- The page and the JPEG show the same picture ------------------------

std::string find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs{path ? path : ""};
  for (std::string d; std::getline(dirs, d, ':');) {
    const std::string full = (d.empty() ? "." : d) + "/" + program;
    if (::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

// Renders the page at 75 dpi, one device pixel to a picture pixel (0.96 points),
// on a device the size of the picture; returns the binary PPM's samples.
Samples render_rgb(const std::string& gs, const std::string& eps, const std::string& ppm,
                   double llx, double lly, int width, int height) {
  std::ostringstream command;
  command << gs << " -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r75 -g" << width << "x"
          << height << " -sOutputFile=" << ppm << " -c \"" << -llx << " " << -lly
          << " translate\" -f " << eps << " >/dev/null 2>&1";
  if (std::system(command.str().c_str()) != 0) return {};
  const std::vector<std::uint8_t> bytes = read_file_bytes(ppm);
  const std::size_t n = std::size_t(width) * height * 3;
  if (bytes.size() < n) return {};
  return {bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end()};
}

TEST_F(ScalePsPipeline, ScaledColourPageShowsTheJpegPicture) {
  const std::string gs = find_on_path("gs");
  if (gs.empty()) GTEST_SKIP() << "Ghostscript (gs) is not on PATH";
  picture("pic.jpg", 64, 48, 3);
  const RunResult r = run({"postscript", "scale", "0.5", "pic.jpg"});
  EXPECT_TRUE(contains(r.out, "\nscaling picture, 64, 48 to  32, 24\n"
                              "Writing PS file pic.ps\n"
                              "writing color PostScript...\r\n"
                              "writing JPEG pic.j70\n"))
      << r.out;
  const std::string ps = read_text(dir.file("pic.ps"));
  ASSERT_TRUE(contains(ps, "\n32 24 8\n[ 32 0 0 -24 0 24 ]\n"));
  ASSERT_TRUE(contains(ps, "\n294.48 365.64 translate\n23.04 30.72 scale\n0.5 0.5 translate"));
  const DecodedJpeg jpeg = decode_jpeg_for_check(dir.file("pic.j70"));
  ASSERT_TRUE(jpeg.ok);
  ASSERT_EQ(jpeg.width, 32);
  ASSERT_EQ(jpeg.height, 24);

  // Turned: 24 device columns, 32 rows; the top row of the picture at the left.
  const Samples page =
      render_rgb(gs, dir.file("pic.ps"), dir.file("page.ppm"), 294.48, 365.64, 24, 32);
  ASSERT_EQ(page.size(), std::size_t(24) * 32 * 3);
  double total = 0;
  int worst = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 24; ++x) {
      const int px = 31 - y;
      const int py = x;
      for (int c = 0; c < 3; ++c) {
        const int d = std::abs(page[(std::size_t(y) * 24 + x) * 3 + c] -
                               jpeg.pixels[(std::size_t(py) * 32 + px) * 3 + c]);
        total += d;
        worst = std::max(worst, d);
      }
    }
  }
  // The JPEG is lossy; the page is exact. A misplaced or mis-turned page differs by far more.
  EXPECT_LT(total / (24 * 32 * 3), 3.0) << "worst " << worst;
  EXPECT_LE(worst, 24);
}

// ---- Faults mended -------------------------------------------------------

// A picture named a.ps: its PostScript name is its own name.
TEST_F(ScalePsPipeline, NeverWritesThePageOverTheInputPicture) {
  picture("a.ps", 16, 16, 3);
  const std::vector<std::uint8_t> before = read_file_bytes(dir.file("a.ps"));
  const RunResult r = run({"postscript", "a.ps"});
  EXPECT_TRUE(contains(r.out, "\nWriting PS file a.ps\nwriting JPEG a.70\n")) << r.out;
  EXPECT_TRUE(contains(r.err, "not writing a.ps: it is the input picture\n")) << r.err;
  EXPECT_EQ(read_file_bytes(dir.file("a.ps")), before);
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("a.70")).ok);
}

// A full disk under the page: said on standard error, and the JPEG is still written.
TEST_F(ScalePsPipeline, FailedPageWriteIsReportedAndTheRunGoesOn) {
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  picture("pic.jpg", 64, 64, 3);
  std::filesystem::create_symlink("/dev/full", dir.path() / "pic.ps");
  const RunResult r = run({"postscript", "pic.jpg"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "error writing pic.ps: No space left on device\n")) << r.err;
  EXPECT_TRUE(contains(r.out, "\nwriting JPEG pic.j70\n"));
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("pic.j70")).ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "pic.ps"));
}

}  // namespace
