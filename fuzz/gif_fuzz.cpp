// Fuzzes the GIF reader on its own: header, tables, extensions and the LZW decoder,
// read whole and then row by row (the row paths' way), which must agree: a picture
// that streams gives the same rows, or fails where the whole read fails.
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "fuzz/fuzz_support.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "io/gif_reader.h"
#include "io/reader_input.h"

namespace {

// The picture row by row; aborts where the rows differ from the whole read's result.
void compare_rows(const char* path, int whole_status, const image_strct& whole) {
  PictureFile picture{path};
  if (!picture.opened()) __builtin_trap();
  GifDecoder decoder;
  const int started = decoder.start(picture.bytes(), path);
  if (started != 0) {
    if (started != whole_status) __builtin_trap();
    return;
  }
  if (!decoder.streams()) return;
  const std::size_t row_bytes =
      static_cast<std::size_t>(decoder.width()) * static_cast<std::size_t>(decoder.components());
  std::vector<unsigned char> rows(row_bytes * static_cast<std::size_t>(decoder.height()));
  bool read = true;
  for (int y = 0; y < decoder.height() && read; ++y) {
    unsigned char* row = rows.data() + static_cast<std::size_t>(y) * row_bytes;
    read = decoder.read_rows(&row, 1);
  }
  read = read && decoder.finish();
  if (read != (whole_status == 0)) __builtin_trap();
  if (!read) return;
  if (whole.x_size != decoder.width() || whole.y_size != decoder.height() ||
      whole.num_components != decoder.components() || std::memcmp(whole.data, rows.data(), rows.size()) != 0)
    __builtin_trap();
}

}  // namespace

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
  compare_rows(file.path(), status, img);
  debugging = 0;
  return 0;
}
