#include "io/library_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/stat.h>

#include "base/buffer.h"
#include "base/console.h"
#include "base/limits.h"
#include "base/metadata.h"
#include "base/read_status.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "io/reader_input.h"

void start_library_read() {
  clear_color_map();
  clear_picture_metadata();
}

std::size_t library_file_limit() {
  const std::int64_t budget = max_pixels > 0 ? max_pixels : 0;
  const std::int64_t limit = budget > (INT64_MAX - (std::int64_t{64} << 20)) / 8
                                 ? INT64_MAX
                                 : budget * 8 + (std::int64_t{64} << 20);
  return static_cast<std::size_t>(std::min<std::int64_t>(limit, static_cast<std::int64_t>(SIZE_MAX / 2)));
}

bool FileBytes::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return true;
  PixelOwner grown = pixel_buffer(capacity);
  if (!grown) return false;
  if (size_ > 0) std::memcpy(grown.get(), block_.get(), size_);
  block_ = std::move(grown);
  capacity_ = capacity;
  return true;
}

bool read_whole_file(ByteSource& source, const char* filename, FileBytes& bytes) {
  const std::size_t limit = library_file_limit();
  constexpr std::size_t chunk = std::size_t{1} << 20;
  // A regular file's size, known beforehand, is taken at once: growing the block a
  // chunk at a time would copy the file some times over into ever new pages.
  struct stat info{};
  std::FILE* file = source.file();
  std::size_t expected = 0;
  if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
    expected = std::min(static_cast<std::size_t>(info.st_size), limit);
  if (!bytes.reserve(expected + chunk)) {
    library_refusal(filename, "no memory to hold the file");
    return false;
  }
  for (;;) {
    if (bytes.size_ > limit) {
      library_refusal(filename, "the file is larger than " + std::to_string(limit >> 20) +
                                    " MB, more than a picture within the pixel budget needs"
                                    " (--max-pixels=N)");
      return false;
    }
    if (bytes.capacity_ - bytes.size_ < chunk &&
        !bytes.reserve(std::max(bytes.capacity_ * 2, bytes.size_ + chunk))) {
      library_refusal(filename, "no memory to hold the file");
      return false;
    }
    auto* at = static_cast<std::uint8_t*>(bytes.block_.get()) + bytes.size_;
    const std::size_t got = source.read_up_to(at, chunk);
    bytes.size_ += got;
    if (got < chunk) return true;
  }
}

int library_refusal(const char*, const std::string& why) {
  // A library's text may end in spaces or a line end of its own: one line is said,
  // the failed word's own (made by the word loop from this note, naming the picture).
  std::string line = why;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  while (!line.empty() && line.back() == ' ') line.pop_back();
  note_failure("%s", line.c_str());
  return code_of(ReadStatus::not_read);
}

namespace {

// R, G, B of each 4-byte pixel into 3 bytes; returns the AND of the alpha bytes. Each
// pixel is moved as one 4-byte word whose last byte the next pixel overwrites (some 6
// instructions a pixel, where a byte at a time takes 16).
unsigned pack_rgba(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) {
  unsigned all = 255;
  std::size_t x = 0;
  for (; x + 1 < pixels; ++x) {
    std::uint32_t v;
    std::memcpy(&v, in + 4 * x, 4);
    std::memcpy(out + 3 * x, &v, 4);
    all &= in[4 * x + 3];
  }
  if (x < pixels) {
    std::memcpy(out + 3 * x, in + 4 * x, 3);
    all &= in[4 * x + 3];
  }
  return all;
}

// One row into the record, by the rules above. Over white, a pixel of alpha 255 is its
// colours by both rules, so opaque rows of the usual shapes (every row of a photo) are
// plain copies: the general loop below costs some 40 instructions a pixel, as much as
// a library's decoding.
void deliver_row(const std::uint8_t* in, std::uint8_t* out, int width, const LibraryPicture& p,
                 int components) {
  const int channels = p.channels;
  const bool has_alpha = channels == 2 || channels == 4;
  const Alpha alpha = has_alpha ? p.alpha : Alpha::none;
  const std::size_t pixels = static_cast<std::size_t>(width);
  if (channels == components) {  // gray to gray, RGB to RGB
    std::memcpy(out, in, pixels * channels);
    return;
  }
  if (channels == 4 && components == 3) {
    // Packed first; a row that is not opaque after all is done again by the rules.
    if (pack_rgba(in, out, pixels) == 255 || alpha == Alpha::none) return;
  }
  if (channels == 2 && components == 1) {
    unsigned all = 255;
    for (std::size_t x = 0; x < pixels; ++x) all &= in[2 * x + 1];
    if (all == 255 || alpha == Alpha::none) {
      for (std::size_t x = 0; x < pixels; ++x) out[x] = in[2 * x];
      return;
    }
  }
  for (int x = 0; x < width; ++x, in += channels) {
    const unsigned a = has_alpha ? in[channels - 1] : 255;
    if (channels <= 2) {
      *out++ = over_white(in[0], a, alpha);
      continue;
    }
    const std::uint8_t r = over_white(in[0], a, alpha);
    const std::uint8_t g = over_white(in[1], a, alpha);
    const std::uint8_t b = over_white(in[2], a, alpha);
    if (components == 1) {
      *out++ = gray_scale ? gray_of_rgb(r, g, b) : r;  // a gray palette keeps its red
    } else {
      *out++ = r;
      *out++ = g;
      *out++ = b;
    }
  }
}

}  // namespace

PixelOwner pixel_buffer(std::size_t bytes) {
  return PixelOwner{allocate_pixel_block(bytes), std::free};
}

int delivered_components(const LibraryPicture& p) {
  const bool gray_kind = p.channels <= 2;
  return gray_kind || gray_scale || p.gray_palette ? 1 : 3;
}

int deliver_picture(const char* filename, image_strct* img_data, const LibraryPicture& p) {
  const int components = delivered_components(p);
  const int made = create_picture_buffer(filename, img_data, p.width, p.height, components,
                                         BlockFill::row_by_row);
  if (made != 0) return code_of(ReadStatus::not_read);
  const std::size_t row_bytes = static_cast<std::size_t>(p.width) * components;
  for (int y = 0; y < p.height; ++y)
    deliver_row(p.rows + static_cast<std::size_t>(y) * p.stride,
                img_data->data + static_cast<std::size_t>(y) * row_bytes, p.width, p, components);
  return 0;
}

LibraryRows::LibraryRows(const LibraryPicture& picture)
    : picture_{picture}, components_{delivered_components(picture)} {}

bool LibraryRows::read_rows(unsigned char* const* rows, int count) {
  if (failed_ || count < 0 || count > picture_.height - next_row_) return false;
  for (int i = 0; i < count; ++i, ++next_row_)
    deliver_row(picture_.rows + static_cast<std::size_t>(next_row_) * picture_.stride, rows[i],
                picture_.width, picture_, components_);
  return true;
}

bool LibraryRows::fail(const char*) {
  failed_ = true;
  if (!failure_noted()) note_failure("%s", read_status_text(code_of(ReadStatus::not_read)));
  return false;
}
