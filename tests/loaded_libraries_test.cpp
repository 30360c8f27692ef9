// The format libraries (libspng, libwebp, libheif, libtiff, libjxl) are loaded when the
// first picture of their kind comes: a run of other pictures never pays for loading
// them (and the libraries they bring).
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
  for (const char* library : {"libspng.so", "libwebp.so", "libwebpdemux.so", "libheif.so", "libtiff.so", "libjxl.so"})
    EXPECT_FALSE(loads(jpeg_run, library)) << library << "\n" << jpeg_run;

  // Each kind loads its own library, even for a file the library refuses, and none of
  // the others (but those its library brings: libtiff links libwebp for its codec).
  struct Kind {
    const char* file;
    std::vector<std::uint8_t> bytes;
    const char* library;
    std::vector<const char*> not_loaded;
  };
  const Kind kinds[] = {
      {"d.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, "libspng.so",
       {"libwebp.so", "libheif.so", "libtiff.so", "libjxl.so"}},
      {"e.webp", {'R', 'I', 'F', 'F', 12, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '}, "libwebpdemux.so",
       {"libspng.so", "libheif.so", "libtiff.so", "libjxl.so"}},
      {"f.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0}, "libtiff.so", {"libspng.so", "libheif.so", "libjxl.so"}},
  };
  for (const Kind& kind : kinds) {
    dir.write(kind.file, kind.bytes);
    const std::string run = libraries_loaded(dir, std::string{"./"} + kind.file);
    EXPECT_TRUE(loads(run, kind.library)) << kind.file << "\n" << run;
    for (const char* other : kind.not_loaded) EXPECT_FALSE(loads(run, other)) << kind.file << " loads " << other;
  }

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
