// libheif and libjxl are loaded when the first picture of their kind comes: a run of
// other pictures never pays for loading them (and the codecs they bring).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/jpeg_check.h"
#include "tests/support/temp_dir.h"

namespace {

// The shared libraries the dynamic loader loaded for a run of the built program in
// dir, from its LD_DEBUG=libs report.
std::string libraries_loaded(const TempDir& dir, const std::string& words) {
  const std::string report = dir.file("loader.txt");
  const std::string command = "cd '" + dir.path().string() + "' && LD_DEBUG=libs LD_DEBUG_OUTPUT='" +
                              report + "' '" PELMORA_BIN "' --quiet " + words + " >/dev/null 2>&1";
  std::system(command.c_str());
  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("loader.txt", 0) == 0) {
      const std::vector<std::uint8_t> bytes = read_file_bytes(entry.path().string());
      all.append(bytes.begin(), bytes.end());
      std::filesystem::remove(entry.path());
    }
  return all;
}

bool loads(const std::string& report, const std::string& library) {
  return report.find("calling init: ") != std::string::npos &&
         report.find(library) != std::string::npos;
}

TEST(LoadedLibraries, AreLoadedOnlyForTheirPictures) {
  TempDir dir;
  write_test_jpeg(dir.file("a.jpg"), 16, 16, 3, banded_samples(16, 16, 3, 1));
  const std::string jpeg_run = libraries_loaded(dir, "./a.jpg");
  ASSERT_TRUE(loads(jpeg_run, "libjpeg")) << "the loader's report is not there";
  EXPECT_FALSE(loads(jpeg_run, "libheif.so")) << jpeg_run;
  EXPECT_FALSE(loads(jpeg_run, "libjxl.so")) << jpeg_run;

  // A HEIF picture, even one the library refuses, loads libheif (and not libjxl).
  dir.write("b.heic", {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0,
                       'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
  const std::string heif_run = libraries_loaded(dir, "./b.heic");
  EXPECT_TRUE(loads(heif_run, "libheif.so")) << heif_run;
  EXPECT_FALSE(loads(heif_run, "libjxl.so")) << heif_run;

  dir.write("c.jxl", {0xFF, 0x0A, 0xFA});
  EXPECT_TRUE(loads(libraries_loaded(dir, "./c.jxl"), "libjxl.so"));
}

}  // namespace
