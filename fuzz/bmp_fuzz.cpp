// Fuzzes the BMP reader on its own, once in colour and once with grayscale on (and
// the V5 colour profile kept, as --keep-metadata does).
#include <cstdint>
#include <cstdio>

#include "base/metadata.h"
#include "base/settings.h"
#include "fuzz/fuzz_support.h"
#include "base/guards.h"
#include "io/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  reset_settings_for_fuzzing();
  MemFile file{data, size};
  for (int gray : {0, 1}) {
    gray_scale = gray;
    keep_metadata = gray == 1;
    image_strct img{};
    BufferGuard guard{img};
    const int status = read_BMP_file(file.path(), &img);
    check_record_after_read(status, img);
  }
  return 0;
}
