// Fuzzes the GIF reader on its own: header, tables, extensions and the LZW decoder.
#include <cstdint>
#include <cstring>

#include "base/settings.h"
#include "fuzz/fuzz_support.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "io/gif_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_settings_for_fuzzing();
  // The reader never looks past the first image, so the last byte is free to
  // pick the settings: bit 0 turns grayscale on, bit 1 the debug messages.
  if (size > 0) {
    gray_scale = data[size - 1] & 1;
    debugging = (data[size - 1] >> 1) & 1;
  }
  std::memset(&image_color_map, 0, sizeof image_color_map);  // as in the first picture of a run
  MemFile file{data, size};
  image_strct img{};
  BufferGuard guard{img};
  const int status = read_GIF_file(file.path(), &img);
  check_record_after_read(status, img);
  if (status != 0 && status != 3 && status != 5 && status != 999) __builtin_trap();
  debugging = 0;
  return 0;
}
