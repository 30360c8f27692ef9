// The per-picture pipeline called directly, in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/pipeline.h"
#include "base/settings.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/capture.h"
#include "tests/support/temp_dir.h"

namespace {

// A 24-bit BMP whose second row is cut off: the reader makes the block, then fails.
std::vector<std::uint8_t> bmp_cut_in_second_row() {
  BmpPicture p;
  p.width = 2;
  p.height = 2;
  p.rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
  std::vector<std::uint8_t> bytes = bmp_bytes(p).vec();
  bytes.resize(bytes.size() - 5);
  return bytes;
}

TEST(SmoothAnImage, ReadFailureAfterTheBlockWasMadeWritesNothingAndKeepsNothing) {
  init_conditions();
  TempDir dir;
  const std::string name = dir.write("cut.bmp", bmp_cut_in_second_row());
  StreamCapture out{1};
  // Under the sanitizer build a block kept after the failure shows up as a leak.
  EXPECT_EQ(smooth_an_image(name.c_str()), 2);
  const std::string printed = out.text();
  EXPECT_EQ(printed.rfind("reading image " + name + "\n", 0), 0u);
  EXPECT_EQ(printed.find("smoothing"), std::string::npos);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()), 1);
}

}  // namespace
