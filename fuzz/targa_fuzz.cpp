// Fuzzes the Targa reader directly, once in colour and once with grayscale and
// debugging on, so both decisions of the colour-map path and the debug lines run.
#include <cstdint>
#include <cstdlib>

#include "driver/settings.h"
#include "fuzz/fuzz_support.h"
#include "image/buffer.h"
#include "image/guards.h"
#include "io/targa_reader.h"

namespace {

void read_once(const char* path, int gray, int debug) {
  reset_settings_for_fuzzing();
  gray_scale = gray;
  debugging = debug;
  image_strct img{};
  BufferGuard guard{img};
  const int status = read_TARGA_file(path, &img);
  if (status != 0 && status != 3 && status != 5 && status != 999) std::abort();
  if (status == 0 && (image_color_map.map_size < 0 || image_color_map.map_size > 256)) std::abort();
  check_record_after_read(status, img);
}

// Pictures of more than a million pixels that the fuzz build would still
// allocate run the same code as small ones, only for seconds under the
// sanitizers; they are skipped. Larger claims still go through, to the refusal.
bool big_but_allocated(const std::uint8_t* data, std::size_t size) {
  if (size < 16) return false;
  const std::int64_t width = data[12] | data[13] << 8, height = data[14] | data[15] << 8;
  const std::int64_t pixels = width * height;
  return pixels > (std::int64_t{1} << 20) && pixels <= (std::int64_t{1} << 26);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (big_but_allocated(data, size)) return 0;
  MemFile file{data, size};
  read_once(file.path(), 0, 0);
  read_once(file.path(), 1, 1);
  debugging = 0;
  return 0;
}
