// Fuzzes the readers built on format libraries (WebP, HEIF/AVIF, TIFF, JPEG XL)
// through the dispatch, which tells them by their signatures: a file of no such kind
// is left alone, so the work goes to the libraries and our handling of what they
// give. Every other input is read in colour with metadata kept, then under grayscale.
#include <cstdint>
#include <cstdlib>

#include "base/buffer.h"
#include "base/guards.h"
#include "base/metadata.h"
#include "base/settings.h"
#include "fuzz/fuzz_support.h"
#include "io/read_picture.h"
#include "io/reader_input.h"

namespace {

bool library_kind(int kind) {
  return kind == WEBP_IMAGE || kind == HEIF_IMAGE || kind == TIFF_IMAGE || kind == JXL_IMAGE;
}

void read_once(const char* path, int gray) {
  reset_settings_for_fuzzing();
  gray_scale = gray;
  keep_metadata = gray == 0;
  PictureFile file{path};
  if (!file.opened()) std::abort();
  const int kind = identify_file_type(file.bytes());
  if (!library_kind(kind)) return;
  image_strct img{};
  BufferGuard guard{img};
  const int status = read_picture(file.bytes(), kind, path, &img);
  if (status != 0 && img.data != nullptr) std::abort();  // no picture from part of a file
  check_record_after_read(status, img);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemFile file{data, size};
  read_once(file.path(), 0);
  read_once(file.path(), 1);
  return 0;
}
