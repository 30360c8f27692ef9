// What the readers built on a format's own library (WebP, HEIF/AVIF, TIFF, JPEG XL)
// share: the file taken whole from the picture's byte source, bounded; a refusal
// that names the fault; and the library's 8-bit samples turned into the record by
// pelmora's rules for gray pictures, transparency and grayscale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_source.h"
#include "base/image_types.h"

// What every read starts with: the shared colour map and the picture's metadata
// emptied, so each picture reads as the first of the run.
void start_library_read();

// The most bytes a picture file may have for a library that takes it whole: 8 bytes
// a pixel of the pixel budget and 64 MiB, more than any compressed picture within
// the budget needs (2.1 GB by default).
std::size_t library_file_limit();

// Reads the rest of the source into bytes. False, said as a refusal, when the file
// is larger than library_file_limit() or no memory can be had for it.
bool read_whole_file(ByteSource& source, const char* filename, std::vector<std::uint8_t>& bytes);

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

// A picture as a library hands it over: rows of 8-bit samples, 1 (gray), 2 (gray and
// alpha), 3 (R, G, B) or 4 (R, G, B, alpha) to a pixel.
struct LibraryPicture {
  int width = 0, height = 0;
  int channels = 3;
  Alpha alpha = Alpha::none;
  const std::uint8_t* rows = nullptr;
  std::size_t stride = 0;  // bytes from one row to the next
  // A colour picture whose palette is gray within 1 keeps one component (palette kinds).
  bool gray_palette = false;
};

// Makes the record's block (the pixel budget first) and fills it: alpha flattened
// over white, gray pictures (and gray palettes) one component, colour pictures three,
// or one by the colour map's brightness rule under grayscale. 0, or 3 when the block
// cannot be made.
int deliver_picture(const char* filename, image_strct* img_data, const LibraryPicture& picture);

// Flattening one sample of alpha a over white, both rules.
inline std::uint8_t over_white(unsigned c, unsigned a, Alpha alpha) {
  if (alpha == Alpha::straight) return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
  if (alpha == Alpha::premultiplied) {
    const unsigned v = c + 255 - a;
    return static_cast<std::uint8_t>(v > 255 ? 255 : v);
  }
  return static_cast<std::uint8_t>(c);
}
