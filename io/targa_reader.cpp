#include "io/targa_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "base/byte_source.h"
#include "base/guards.h"
#include "base/limits.h"
#include "base/console.h"
#include "base/notices.h"
#include "base/read_status.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "base/buffer.h"
#include "io/reader_input.h"

namespace {

// This reader's header summary, handed from TARGA_input_init to read_TARGA_file.
struct image_info_str {
  int y_size;
  int x_size;
  int interlaced;  // not filled by this reader
  int color_img;   // components before the grayscale decision: 3 or 1
  int subtype;     // 1 colour-mapped, 2 RGB, 3 grayscale, run-length flag removed
  int pixel_size;  // bytes per stored pixel
  int bottom_up;   // 1 when the first stored row is the bottom row
  std::int64_t pixels_at;  // where the pixel data start: after the header, identification and map
};

// The bytes of the file being read; set for the length of read_TARGA_file.
ByteSource* TARGA_input_file = nullptr;

void read_non_rle_pixel();
void read_rle_pixel();

void (*read_pixel)() = read_non_rle_pixel;
unsigned char tga_pixel[4];
int pixel_size = 1;
int block_count = 0;      // literal pixels still to read in the current packet
int dup_pixel_count = 0;  // repeats of tga_pixel still to deliver

// What the file did not give, counted while the rows are read (TARGA_input_init
// starts them afresh) and said once the picture is read.
std::int64_t claimed_bytes = 0;       // width x height x pixel_size
std::int64_t data_bytes_read = 0;     // pixel data and packet headers taken from the file
std::int64_t bytes_past_the_end = 0;  // pixel bytes the file did not have (each read as 255)
std::int64_t made_up_pixels = 0;      // pixels stored that are wholly past the end
bool tga_pixel_made_up = false;       // tga_pixel holds no byte of the file
std::int64_t pixels_beyond_map = 0;   // map indices at or past map_size, made-up pixels included

// A picture whose data are mostly missing is refused (base/notices.h says why):
// the run-length data give at most 1 byte in 64 (8-bit pixels) to 1 in 103 (32-bit).
bool mostly_missing = false;

// Called when the pixel data first run out.
void check_mostly_missing() {
  if (!refused_as_mostly_missing(data_bytes_read, claimed_bytes)) return;
  mostly_missing = true;
  abandon(ReadStatus::abandoned, "");
}

// The file has ended: n more pixel bytes read as 255.
void bytes_missing(std::int64_t n) {
  if (bytes_past_the_end == 0) check_mostly_missing();
  bytes_past_the_end += n;
}

// (i * 255) / 31, truncated.
constexpr unsigned char c5to8bits[32] = {0,   8,   16,  24,  32,  41,  49,  57,
                                         65,  74,  82,  90,  98,  106, 115, 123,
                                         131, 139, 148, 156, 164, 172, 180, 189,
                                         197, 205, 213, 222, 230, 238, 246, 255};

void refuse_message() { say_refusal("Invalid or unsupported Targa file\n"); }

// No line end: the exit line continues this one.
int read_byte() { return TARGA_input_file->byte("Premature EOF in Targa file"); }

void read_colormap(int mapentrysize) {
  if (mapentrysize != 24) abandon(ReadStatus::abandoned, "Unsupported Targa colormap format");
  const int map_size = image_color_map.map_size;  // 1..256, checked by the caller
  for (int i = 0; i < map_size; ++i) {
    image_color_map.c_map[2][i] = read_byte();
    image_color_map.c_map[1][i] = read_byte();
    image_color_map.c_map[0][i] = read_byte();
  }
}

void read_non_rle_pixel() {
  // The header check keeps pixel_size within 1..4; the bound here says so to the
  // compiler too.
  const auto size = std::min(static_cast<std::size_t>(pixel_size), sizeof tga_pixel);
  tga_pixel_made_up = false;
  if (TARGA_input_file->in_hand_count() >= size) {
    const unsigned char* p = TARGA_input_file->in_hand();
    for (std::size_t i = 0; i < size; ++i) tga_pixel[i] = p[i];
    TARGA_input_file->take(size);
    data_bytes_read += pixel_size;
    return;
  }
  std::size_t missing = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const int c = TARGA_input_file->byte_or_end();
    tga_pixel[i] = c < 0 ? 255 : static_cast<unsigned char>(c);  // past the end: 255
    missing += c < 0;
  }
  data_bytes_read += static_cast<std::int64_t>(size - missing);
  if (missing > 0) bytes_missing(static_cast<std::int64_t>(missing));
  tga_pixel_made_up = missing == size;
}

// Packets run on across row ends: the counters live from one call to the next.
void read_rle_pixel() {
  if (dup_pixel_count > 0) {
    --dup_pixel_count;
    return;
  }
  if (--block_count < 0) {
    const int header = read_byte();
    ++data_bytes_read;
    if (header & 0x80) {
      dup_pixel_count = header & 0x7F;
      block_count = 0;
    } else {
      block_count = header & 0x7F;
    }
  }
  read_non_rle_pixel();
}

// Hands the row's `width` stored pixels to `store(pixels, n)`, n pixels stored one
// after the other, exactly as calling read_pixel for each would. Pixels that need no
// packet header and no refill (literal pixels already in the input block, raw pixels
// past the end of the file) are handed over in runs; a repeat of a run comes as the
// same pixel again, one at a time.
template <std::size_t size, class Store>
void for_each_pixel(int width, Store store) {
  static constexpr unsigned char past_the_end[4] = {255, 255, 255, 255};
  const bool rle = read_pixel == read_rle_pixel;
  auto left = static_cast<std::size_t>(width);
  while (left > 0) {
    if (rle && dup_pixel_count > 0) {
      const std::size_t n = std::min(left, static_cast<std::size_t>(dup_pixel_count));
      for (std::size_t i = 0; i < n; ++i) store(static_cast<const unsigned char*>(tga_pixel), 1);
      if (tga_pixel_made_up) made_up_pixels += static_cast<std::int64_t>(n);
      dup_pixel_count -= static_cast<int>(n);
      left -= n;
      continue;
    }
    const std::size_t literal = rle ? static_cast<std::size_t>(std::max(block_count, 0)) : left;
    const std::size_t n = std::min({literal, left, TARGA_input_file->in_hand_count() / size});
    if (n > 0) {
      store(TARGA_input_file->in_hand(), n);
      TARGA_input_file->take(n * size);
      data_bytes_read += static_cast<std::int64_t>(n * size);
      if (rle) block_count -= static_cast<int>(n);
      left -= n;
      continue;
    }
    if (!rle && TARGA_input_file->at_end()) {
      bytes_missing(static_cast<std::int64_t>(left * size));
      made_up_pixels += static_cast<std::int64_t>(left);
      for (; left > 0; --left) store(past_the_end, 1);
      break;
    }
    read_pixel();
    store(static_cast<const unsigned char*>(tga_pixel), 1);
    made_up_pixels += tga_pixel_made_up;
    --left;
  }
}

// Each store puts n stored pixels at px into the record's samples at out and returns
// where the next pixel's samples go; the whole read and the rows read by position
// share them, so both give the same samples.
unsigned char* store_gray(const unsigned char* px, std::size_t n, unsigned char* out) {
  std::memcpy(out, px, n);
  return out + n;
}

// Also counts the indices at or past the map's end in *beyond.
unsigned char* store_mapped(const unsigned char* px, std::size_t n, int components,
                            unsigned char* out, std::int64_t* beyond) {
  const auto& map = image_color_map.c_map;  // 256 entries: a byte index stays inside
  const int map_size = image_color_map.map_size;
  std::int64_t past = 0;
  if (components == 1) {
    for (std::size_t i = 0; i < n; ++i) {
      past += px[i] >= map_size;
      *out++ = static_cast<unsigned char>(map[0][px[i]]);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i, out += 3) {
      past += px[i] >= map_size;
      out[0] = static_cast<unsigned char>(map[0][px[i]]);
      out[1] = static_cast<unsigned char>(map[1][px[i]]);
      out[2] = static_cast<unsigned char>(map[2][px[i]]);
    }
  }
  *beyond += past;
  return out;
}

unsigned char* store_16bit(const unsigned char* px, std::size_t n, unsigned char* out) {
  for (std::size_t i = 0; i < 2 * n; i += 2, out += 3) {
    const unsigned word = px[i] | unsigned{px[i + 1]} << 8;  // bit 15 is not colour
    out[0] = c5to8bits[(word >> 10) & 31];
    out[1] = c5to8bits[(word >> 5) & 31];
    out[2] = c5to8bits[word & 31];
  }
  return out;
}

// 3 and 4 bytes per pixel: blue, green, red, and a fourth byte that is not colour.
template <std::size_t size>
unsigned char* store_blue_green_red(const unsigned char* px, std::size_t n, unsigned char* out) {
  for (std::size_t i = 0; i < size * n; i += size, out += 3) {
    out[0] = px[i + 2];
    out[1] = px[i + 1];
    out[2] = px[i];
  }
  return out;
}

void get_8bit_gray(const image_strct* img_ptr, unsigned char* img_data) {
  for_each_pixel<1>(img_ptr->x_size, [&](const unsigned char* px, std::size_t n) {
    img_data = store_gray(px, n, img_data);
  });
}

void get_8bit(const image_strct* img_ptr, unsigned char* img_data) {
  const int components = img_ptr->num_components;
  for_each_pixel<1>(img_ptr->x_size, [&](const unsigned char* px, std::size_t n) {
    img_data = store_mapped(px, n, components, img_data, &pixels_beyond_map);
  });
}

void get_16bit(const image_strct* img_ptr, unsigned char* img_data) {
  for_each_pixel<2>(img_ptr->x_size, [&](const unsigned char* px, std::size_t n) {
    img_data = store_16bit(px, n, img_data);
  });
}

template <std::size_t size>
void get_blue_green_red(unsigned char* img_data, int width) {
  for_each_pixel<size>(width, [&](const unsigned char* px, std::size_t n) {
    img_data = store_blue_green_red<size>(px, n, img_data);
  });
}

void get_24bit(const image_strct* img_ptr, unsigned char* img_data) {
  if (pixel_size == 3)
    get_blue_green_red<3>(img_data, img_ptr->x_size);
  else
    get_blue_green_red<4>(img_data, img_ptr->x_size);
}

int TARGA_input_init(image_info_str* TARGA_info) {
  image_color_map.map_size = 0;

  unsigned char header[18];
  if (TARGA_input_file->read_up_to(header, sizeof header) != sizeof header) {
    console_out("Unexpected end of file\n");
    return 2;
  }
  const int idlen = header[0];
  const int cmaptype = header[1];
  int subtype = header[2];
  const int first_map_index = static_cast<int>(le16(header + 3));
  const int maplen = static_cast<int>(le16(header + 5));
  const int mapentrysize = header[7];
  const int width = static_cast<int>(le16(header + 12));
  const int height = static_cast<int>(le16(header + 14));
  int bits_per_pixel = header[16];
  const int flags = header[17];

  if (bits_per_pixel == 15) bits_per_pixel = 16;
  pixel_size = bits_per_pixel / 8;
  const int bottom_up = (flags & 0x20) == 0 ? 1 : 0;
  const int interlace_type = flags >> 6;
  if (cmaptype > 1 || pixel_size < 1 || pixel_size > 4 || bits_per_pixel % 8 != 0 ||
      interlace_type != 0) {
    refuse_message();
    return 2;
  }

  claimed_bytes = std::int64_t{le16(header + 12)} * le16(header + 14) * pixel_size;
  data_bytes_read = bytes_past_the_end = made_up_pixels = pixels_beyond_map = 0;
  tga_pixel_made_up = mostly_missing = false;
  if (subtype > 8) {
    read_pixel = read_rle_pixel;
    if (debugging) console_out("RLE coded TARGA\n");
    dup_pixel_count = 0;
    block_count = 0;
    subtype -= 8;
  } else {
    read_pixel = read_non_rle_pixel;
  }

  const auto w = static_cast<unsigned>(width), h = static_cast<unsigned>(height);
  int components = 3;
  switch (subtype) {
    case 1:
      if (debugging) console_out("%ux%u colormapped Targa image\n", w, h);
      if (pixel_size != 1 || cmaptype != 1) {
        refuse_message();
        return 2;
      }
      break;
    case 2:
      if (pixel_size < 2) {
        refuse_message();
        return 2;
      }
      if (debugging) console_out("%ux%u RGB Targa image\n", w, h);
      break;
    case 3:
      components = 1;
      if (pixel_size != 1) refuse_message();
      if (debugging) console_out("%ux%u grayscale Targa image\n", w, h);
      if (pixel_size != 1) return 2;
      break;
    default:
      refuse_message();
      return 2;
  }

  for (int i = 0; i < idlen; ++i) read_byte();

  if (maplen > 0) {
    if (maplen > 256 || first_map_index != 0) {
      abandon(ReadStatus::abandoned, "Colormap too large\n");
    }
    image_color_map.map_size = maplen;
    read_colormap(mapentrysize);
  } else if (cmaptype != 0) {
    refuse_message();
    return 2;
  }

  TARGA_info->bottom_up = bottom_up;
  TARGA_info->pixels_at = static_cast<std::int64_t>(sizeof header) + idlen + std::int64_t{maplen > 0 ? maplen : 0} * 3;
  TARGA_info->subtype = subtype;
  TARGA_info->pixel_size = pixel_size;
  TARGA_info->x_size = width;
  TARGA_info->y_size = height;
  TARGA_info->color_img = components;
  return 0;
}

using row_reader = void (*)(const image_strct*, unsigned char*);

row_reader row_reader_for(const image_info_str& info) {
  switch (info.subtype) {
    case 1: return get_8bit;
    case 3: return get_8bit_gray;
    default: return info.pixel_size == 2 ? get_16bit : get_24bit;
  }
}

// One line for each kind of damage the picture was read with.
void say_what_was_made_up(const char* filename, const image_info_str& info) {
  if (bytes_past_the_end > 0) {
    const char* what = "the missing pixels are white";
    if (info.subtype == 1)  // the index 255: the map's last entry, or beyond the map
      what = image_color_map.map_size > 255 ? "the missing pixels take colour 255 of the map"
                                            : "the missing pixels are black";
    warn_made_up(filename, "the file ends %s byte%s early; %s", grouped(bytes_past_the_end).c_str(),
                 bytes_past_the_end == 1 ? "" : "s", what);
  }
  if (info.subtype == 1) {
    const std::int64_t from_the_file =
        pixels_beyond_map - (image_color_map.map_size <= 255 ? made_up_pixels : 0);
    warn_colours_beyond_map(filename, from_the_file, image_color_map.map_size);
  }
  if (read_pixel == read_rle_pixel) {
    const std::int64_t left_over = std::int64_t{dup_pixel_count} + std::max(block_count, 0);
    if (left_over > 0)
      warn_made_up(filename, "a run-length packet reaches %s pixel%s past the end of the picture; "
                   "they are left out", grouped(left_over).c_str(), left_over == 1 ? "" : "s");
  }
}

// The samples of `width` stored pixels at px, as the whole read stores them.
void store_row(const image_info_str& info, int components, const unsigned char* px,
               std::size_t width, unsigned char* out) {
  switch (info.subtype) {
    case 1: store_mapped(px, width, components, out, &pixels_beyond_map); return;
    case 3: store_gray(px, width, out); return;
    default:
      if (info.pixel_size == 2) store_16bit(px, width, out);
      else if (info.pixel_size == 3) store_blue_green_red<3>(px, width, out);
      else store_blue_green_red<4>(px, width, out);
  }
}

}  // namespace

int read_TARGA_file(const char* filename, image_strct* img_data) {
  return read_named_file(filename, img_data, read_TARGA_source);
}

int read_TARGA_source(ByteSource& bytes, const char* filename, image_strct* img_data) {
  TargaDecoder decoder;
  if (const int started = decoder.start(bytes, filename); started != 0) return started;
  return decoder.read_picture(img_data);
}

struct TargaDecoder::Layout {
  image_info_str info{};
  int components = 0;  // of the record: the stored kind's, or 1 for a map turned gray
  std::int64_t row_bytes = 0;  // of a stored row
};

TargaDecoder::TargaDecoder() : layout_{std::make_unique<Layout>()} {}
TargaDecoder::~TargaDecoder() = default;

int TargaDecoder::start(ByteSource& bytes, const char* filename) {
  filename_ = filename;
  input_.emplace(bytes, TARGA_input_file);
  image_color_map.map_size = -1;
  image_info_str& info = layout_->info;
  try {
    if (TARGA_input_init(&info) != 0) {
      console_out("Error in Targa init\n");
      return code_of(ReadStatus::refused);
    }
  } catch (const ReadAbort& abort) {
    console_out("Error - exiting from Read TARGA\n");
    return code_of(abort.status);
  }
  console_out("TGA img is %i by %i by %i\n", info.x_size, info.y_size, info.color_img);

  int components = info.color_img;
  // An RGB picture may carry a map it does not use; its row readers write three
  // samples per pixel, so it keeps three components whatever the setting. A
  // grayscale picture with a map is one component either way, but its map is
  // still turned gray like a colour-mapped picture's.
  if (info.subtype != 2 && image_color_map.map_size > 0 && gray_scale) {
    components = is_map_grey(&image_color_map, 1);
    if (components > 1) {
      convert_map_to_gray(&image_color_map);
      components = 1;
      if (debugging) console_out("Targa colormap converted to gray\n");
    }
  }
  layout_->components = components;
  layout_->row_bytes = std::int64_t{info.x_size} * info.pixel_size;
  console_out("making buffer %i by %i by %i\n", info.x_size, info.y_size, components);

  streams_ = rows_at_hand(bytes);
  // The budget is asked where the whole-picture read asks it, with its line.
  if (streams_ && !within_pixel_budget(filename, info.x_size, info.y_size)) {
    console_out("Error %i allocating memory for TARGA\n", 3);
    return code_of(ReadStatus::not_read);
  }
  return 0;
}

// Rows are taken by position only where nothing can go otherwise than in the read
// front to back: raw pixels (run-length packets run on across rows, so a row's
// place in the file is known only once the rows before it are read); for a
// colour-mapped picture, a map of all 256 entries, so that no index lies beyond it
// (which the whole read says once its rows are read); and a regular file that holds
// every row, so that no pixel is made up. Everything else, and every pipe or FIFO,
// is read whole.
bool TargaDecoder::rows_at_hand(ByteSource& bytes) const {
  const image_info_str& info = layout_->info;
  if (read_pixel != read_non_rle_pixel) return false;
  if (info.subtype == 1 && image_color_map.map_size < 256) return false;
  if (!fits_int32(info.x_size, info.y_size, layout_->components)) return false;
  if (bytes.file() == nullptr) return false;
  struct stat status{};
  if (fstat(fileno(bytes.file()), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return status.st_size >= info.pixels_at && status.st_size - info.pixels_at >= claimed_bytes;
}

int TargaDecoder::width() const { return layout_->info.x_size; }
int TargaDecoder::height() const { return layout_->info.y_size; }
int TargaDecoder::components() const { return layout_->components; }

// n bytes of the file from `offset`. Where the file ends (found by a read that
// comes back short: it shrank since it was found whole, or cannot be read, which
// the read front to back takes for its end too) every further byte is 255, as the
// whole read makes it, and counted; a picture then found mostly missing is refused
// as the whole read refuses it. False then.
bool TargaDecoder::read_by_position(std::int64_t offset, unsigned char* dst, std::size_t n) {
  const int fd = fileno(TARGA_input_file->file());
  std::size_t done = 0;
  while (done < n && offset + static_cast<std::int64_t>(done) < file_end_) {
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(n - done),
                               file_end_ - offset - static_cast<std::int64_t>(done)));
    const ssize_t got =
        pread(fd, dst + done, wanted, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // the file ends here, or before: a read from past its end gives nothing
      file_end_ = offset + static_cast<std::int64_t>(done);
      struct stat status{};
      if (fstat(fd, &status) == 0) file_end_ = std::min<std::int64_t>(file_end_, status.st_size);
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  if (done == n) return true;
  std::memset(dst + done, 255, n - done);
  if (bytes_past_the_end == 0) {
    // What the read front to back would have held when its pixel data first ran out.
    const std::int64_t held =
        std::clamp<std::int64_t>(file_end_ - layout_->info.pixels_at, 0, claimed_bytes);
    data_bytes_read = held;
    try {
      check_mostly_missing();
    } catch (const ReadAbort&) {
      console_out("Error - exiting from Read TARGA\n");
      failed_ = true;
      return false;
    }
  }
  bytes_past_the_end += static_cast<std::int64_t>(n - done);
  return true;
}

// The rows are read by position in chunks of whole stored rows, in the order the
// record wants them: from the file's end backwards for a bottom-up picture.
bool TargaDecoder::load_chunk_for(int row) {
  const image_info_str& info = layout_->info;
  constexpr std::int64_t chunk_bytes = 256 << 10;
  const std::int64_t stride = layout_->row_bytes;
  const std::int64_t rows_left = info.y_size - row;
  const std::int64_t count = std::min(rows_left, std::max<std::int64_t>(1, chunk_bytes / stride));
  const std::int64_t first_file_row = info.bottom_up != 0 ? info.y_size - row - count : row;
  chunk_.resize(static_cast<std::size_t>(count * stride));
  if (!read_by_position(info.pixels_at + first_file_row * stride, chunk_.data(), chunk_.size()))
    return false;
  chunk_first_ = row;
  chunk_rows_ = static_cast<int>(count);
  return true;
}

bool TargaDecoder::read_rows(unsigned char* const* rows, int count) {
  if (failed_) return false;
  const image_info_str& info = layout_->info;
  for (int k = 0; k < count; ++k) {
    if (next_row_ >= info.y_size) {  // more rows than the picture has: never asked by the row paths
      failed_ = true;
      return false;
    }
    if (next_row_ >= chunk_first_ + chunk_rows_ && !load_chunk_for(next_row_)) return false;
    const int in_chunk = next_row_ - chunk_first_;
    const int file_index = info.bottom_up != 0 ? chunk_rows_ - 1 - in_chunk : in_chunk;
    const unsigned char* stored = chunk_.data() + static_cast<std::size_t>(file_index) *
                                                      static_cast<std::size_t>(layout_->row_bytes);
    store_row(info, layout_->components, stored, static_cast<std::size_t>(info.x_size), rows[k]);
    ++next_row_;
  }
  return true;
}

bool TargaDecoder::fail(const char* /*text*/) {
  // What the reader says when its block cannot be made.
  failed_ = true;
  console_out("Error %i allocating memory for TARGA\n", 3);
  if (!failure_noted()) note_failure("%s", read_status_text(code_of(ReadStatus::not_read)));
  return false;
}

bool TargaDecoder::finish() {
  if (failed_) return false;
  if (!finished_) say_what_was_made_up(filename_, layout_->info);
  finished_ = true;
  return true;
}

int TargaDecoder::read_picture(image_strct* img_data) {
  const image_info_str& info = layout_->info;
  const char* filename = filename_;
  std::optional<RowsInReadingOrder> rows;
  try {
    const int made = create_picture_buffer(filename, img_data, info.x_size, info.y_size,
                                           layout_->components, BlockFill::row_by_row);
    if (made != 0) {
      console_out("Error %i allocating memory for TARGA\n", made);
      return code_of(ReadStatus::not_read);
    }

    const row_reader get_row = row_reader_for(info);
    rows.emplace(*img_data, info.bottom_up != 0);
    for (int i = 0; i < rows->count(); ++i) get_row(img_data, rows->begin_row(i));
    say_what_was_made_up(filename, info);
    return code_of(ReadStatus::ok);
  } catch (const ReadAbort& abort) {
    if (mostly_missing)
      destroy_buffer(img_data);  // nothing of it is kept, and its rows are never touched
    else if (rows)
      rows->whiten_the_rest();
    console_out("Error - exiting from Read TARGA\n");
    return code_of(abort.status);
  }
}
