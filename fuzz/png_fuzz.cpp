// Fuzzes the PNG reader directly, once in colour and once with grayscale and
// debugging on, so both paths of the palette and the true-colour gray rule run.
// The pixel budget keeps a header that claims a large picture from costing seconds.
#include <cstdint>
#include <cstdlib>

#include "base/settings.h"
#include "fuzz/fuzz_support.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "io/png_reader.h"

namespace {

void read_once(const char* path, int gray, int debug) {
  reset_settings_for_fuzzing();
  gray_scale = gray;
  debugging = debug;
  image_strct img{};
  BufferGuard guard{img};
  const int status = read_PNG_file(path, &img);
  if (status != 0 && status != 3 && status != 5 && status != 6 && status != 7 && status != 8 && status != 999)
    std::abort();
  if (status != 0 && img.data != nullptr) std::abort();  // no picture from part of a PNG
  check_record_after_read(status, img);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemFile file{data, size};
  read_once(file.path(), 0, 0);
  read_once(file.path(), 1, 1);
  debugging = 0;
  return 0;
}
