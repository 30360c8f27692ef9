// Fuzzes the EXIF orientation reader and the upright turn it leads to: the input is
// an APP1 payload; the orientation it yields lays out a small picture made from it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/buffer.h"
#include "base/guards.h"
#include "fuzz/fuzz_support.h"
#include "image/orient.h"
#include "io/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_settings_for_fuzzing();
  const int orientation = exif_orientation(data, size);
  if (orientation < 0 || orientation > 8) __builtin_trap();
  std::vector<std::uint8_t> block(data, data + size);
  if (set_exif_orientation_upright(block) != (orientation != 0)) __builtin_trap();
  if (orientation != 0 && exif_orientation(block.data(), block.size()) != 1) __builtin_trap();

  // A picture of up to 16 x 16 from the first two bytes, its samples the input's.
  if (size < 3) return 0;
  const int width = 1 + data[0] % 16, height = 1 + data[1] % 16, comps = data[2] & 1 ? 3 : 1;
  image_strct img{};
  BufferGuard guard{img};
  if (create_buffer(&img, width, height, comps) != 0) return 0;
  const std::size_t bytes = static_cast<std::size_t>(width) * height * comps;
  for (std::size_t i = 0; i < bytes; ++i) img.data[i] = data[i % size];
  if (orient_image(&img, orientation == 0 ? data[2] % 9 : orientation) != 0) return 0;
  const bool sideways = (orientation == 0 ? data[2] % 9 : orientation) >= 5;
  if (img.x_size != (sideways ? height : width) || img.y_size != (sideways ? width : height))
    __builtin_trap();
  return 0;
}
