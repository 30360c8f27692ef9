// Fuzzes the whole read path: first-byte dispatch, then whichever reader the byte picks.
#include <cstdint>
#include <cstdio>

#include "fuzz/fuzz_support.h"
#include "base/guards.h"
#include "base/metadata.h"
#include "io/read_picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_settings_for_fuzzing();
  keep_metadata = size & 1;  // every other input also copies the colour profile and EXIF block
  MemFile file{data, size};
  image_strct img{};
  BufferGuard guard{img};
  const int status = read_JPEG_file(file.path(), &img);
  check_record_after_read(status, img);
  return 0;
}
