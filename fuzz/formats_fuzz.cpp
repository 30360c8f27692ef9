// Fuzzes the readers built on format libraries (WebP, HEIF/AVIF, TIFF, JPEG XL)
// through the dispatch, which tells them by their signatures: a file of no such kind
// is left alone, so the work goes to the libraries and our handling of what they
// give. Every other input is read in colour with metadata kept, then under grayscale,
// as the row paths take it (the decoded picture's rows) and delivered into a record,
// which must hold the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/buffer.h"
#include "base/guards.h"
#include "base/metadata.h"
#include "base/settings.h"
#include "fuzz/fuzz_support.h"
#include "io/read_picture.h"
#include "io/reader_input.h"

namespace {

void read_once(const char* path, int gray) {
  reset_settings_for_fuzzing();
  gray_scale = gray;
  keep_metadata = gray == 0;
  PictureFile file{path};
  if (!file.opened()) std::abort();
  const int kind = identify_file_type(file.bytes());
  if (!is_library_kind(kind)) return;
  LibraryPicture picture;
  const int status = decode_library_picture(file.bytes(), kind, path, picture);
  if (status != 0) {
    if (picture.rows != nullptr) std::abort();  // no picture from part of a file
    return;
  }
  std::vector<unsigned char> rows;
  // The row paths take only a picture with rows and columns (the pipeline's guard);
  // one without goes to the record, which refuses it.
  if (picture.width > 0 && picture.height > 0) {
    LibraryRows source{picture};
    const std::size_t row_bytes =
        static_cast<std::size_t>(source.width()) * static_cast<std::size_t>(source.components());
    rows.resize(row_bytes * static_cast<std::size_t>(source.height()));
    for (int y = 0; y < source.height(); ++y) {
      unsigned char* row[1] = {rows.data() + static_cast<std::size_t>(y) * row_bytes};
      if (!source.read_rows(row, 1)) std::abort();
    }
    if (!source.finish()) std::abort();
  }
  image_strct img{};
  BufferGuard guard{img};
  const int delivered = deliver_picture(path, &img, picture);
  check_record_after_read(delivered, img);
  if (delivered == 0 && (img.data == nullptr || rows.empty() || std::memcmp(img.data, rows.data(), rows.size()) != 0))
    std::abort();  // the row paths' rows are the record's
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemFile file{data, size};
  read_once(file.path(), 0);
  read_once(file.path(), 1);
  return 0;
}
