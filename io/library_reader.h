// What the readers built on a format's own library (WebP, HEIF/AVIF, TIFF, JPEG XL)
// share: the file taken whole from the picture's byte source, bounded; a refusal
// that names the fault; and the library's 8-bit samples turned into the record, or
// handed to the row paths a row at a time, by pelmora's rules for gray pictures,
// transparency and grayscale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/row_source.h"

// What every read starts with: the shared colour map and the picture's metadata
// emptied, so each picture reads as the first of the run.
void start_library_read();

// The most bytes a picture file may have for a library that takes it whole: 8 bytes
// a pixel of the pixel budget and 64 MiB, more than any compressed picture within
// the budget needs (2.1 GB by default).
std::size_t library_file_limit();


// Notes why the library could not read the picture (the failed word's one line on
// standard error says it, naming the picture) and returns the reader's result for
// it: 3 (ReadStatus::not_read), as for a JPEG the JPEG library refuses.
int library_refusal(const char* filename, const std::string& why);

// How the library's samples carry transparency.
enum class Alpha {
  none,           // no alpha channel
  straight,       // unassociated: out = (c a + 255 (255 - a) + 127) / 255
  premultiplied,  // associated: out = min(255, c + 255 - a)
};

// What holds a decoded picture's pixels: the library's own object (a libheif image,
// a libwebp animation decoder) or a block the reader gave the library, released by
// the call that goes with it when the picture is done with.
using PixelOwner = std::unique_ptr<void, void (*)(void*)>;
inline void no_release(void*) {}

// A picture as a library hands it over: rows of 8-bit samples, 1 (gray), 2 (gray and
// alpha), 3 (R, G, B) or 4 (R, G, B, alpha) to a pixel. It owns them, so that the row
// paths can take its rows one at a time with no copy of the whole picture.
struct LibraryPicture {
  int width = 0, height = 0;
  int channels = 3;
  Alpha alpha = Alpha::none;
  const std::uint8_t* rows = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
  // A colour picture whose palette is gray within 1 keeps one component (palette kinds).
  bool gray_palette = false;
  PixelOwner owner{nullptr, no_release};

  // Its pixels given back to the library, once they are in a block of their own.
  void release() {
    owner.reset();
    rows = nullptr;
  }
};

// A picture file's bytes, whole, in one block: a regular file's in a block of its size
// taken at once, with huge pages when it is large (tens of page faults where a block
// grown a page at a time takes thousands, and no zeroing before the read).
class FileBytes {
 public:
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(block_.get()); }
  std::size_t size() const { return size_; }

 private:
  friend bool read_whole_file(ByteSource& source, const char* filename, FileBytes& bytes);
  bool reserve(std::size_t capacity);  // false when no memory can be had
  PixelOwner block_{nullptr, no_release};
  std::size_t size_ = 0, capacity_ = 0;
};

// Reads the rest of the source into bytes. False, said as a refusal, when the file
// is larger than library_file_limit() or no memory can be had for it.
bool read_whole_file(ByteSource& source, const char* filename, FileBytes& bytes);

// A buffer for a library to decode into: huge pages for a large one, as for the
// record's block (tens of faults instead of thousands), released with free(). Null
// when it cannot be had.
PixelOwner pixel_buffer(std::size_t bytes);

// The record's components for the picture: one for gray pictures, gray palettes and
// under grayscale, else three.
int delivered_components(const LibraryPicture& picture);

// Makes the record's block (the pixel budget first) and fills it: alpha flattened
// over white, gray pictures (and gray palettes) one component, colour pictures three,
// or one by the colour map's brightness rule under grayscale. 0, or 3 when the block
// cannot be made.
int deliver_picture(const char* filename, image_strct* img_data, const LibraryPicture& picture);

// A decoded picture's rows for the row paths, top row first, each made by the rules
// deliver_picture fills the block by, when it is asked for: the same bytes, with no
// block of the picture. The picture must outlive it.
class LibraryRows final : public RowSource {
 public:
  explicit LibraryRows(const LibraryPicture& picture);
  int width() const override { return picture_.width; }
  int height() const override { return picture_.height; }
  int components() const override { return components_; }
  bool read_rows(unsigned char* const* rows, int count) override;
  // What the whole path says when the block cannot be made.
  bool fail(const char* text) override;
  // The library has read the whole file before the first row: nothing is left.
  bool finish() override { return !failed_; }

 private:
  const LibraryPicture& picture_;
  int components_;
  int next_row_ = 0;
  bool failed_ = false;
};

// Flattening one sample of alpha a over white, both rules.
inline std::uint8_t over_white(unsigned c, unsigned a, Alpha alpha) {
  if (alpha == Alpha::straight) return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
  if (alpha == Alpha::premultiplied) {
    const unsigned v = c + 255 - a;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
  return static_cast<std::uint8_t>(c);
}
