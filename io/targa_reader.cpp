#include "io/targa_reader.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/byte_source.h"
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

void get_8bit_gray(const image_strct* img_ptr, unsigned char* img_data) {
  for_each_pixel<1>(img_ptr->x_size, [&](const unsigned char* px, std::size_t n) {
    std::memcpy(img_data, px, n);
    img_data += n;
  });
}

void get_8bit(const image_strct* img_ptr, unsigned char* img_data) {
  const auto& map = image_color_map.c_map;  // 256 entries: a byte index stays inside
  const int map_size = image_color_map.map_size;
  std::int64_t beyond = 0;
  if (img_ptr->num_components == 1) {
    for_each_pixel<1>(img_ptr->x_size, [&](const unsigned char* px, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        beyond += px[i] >= map_size;
        *img_data++ = static_cast<unsigned char>(map[0][px[i]]);
      }
    });
  } else {
    for_each_pixel<1>(img_ptr->x_size, [&](const unsigned char* px, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i, img_data += 3) {
        beyond += px[i] >= map_size;
        img_data[0] = static_cast<unsigned char>(map[0][px[i]]);
        img_data[1] = static_cast<unsigned char>(map[1][px[i]]);
        img_data[2] = static_cast<unsigned char>(map[2][px[i]]);
      }
    });
  }
  pixels_beyond_map += beyond;
}

void get_16bit(const image_strct* img_ptr, unsigned char* img_data) {
  for_each_pixel<2>(img_ptr->x_size, [&](const unsigned char* px, std::size_t n) {
    for (std::size_t i = 0; i < 2 * n; i += 2, img_data += 3) {
      const unsigned word = px[i] | unsigned{px[i + 1]} << 8;  // bit 15 is not colour
      img_data[0] = c5to8bits[(word >> 10) & 31];
      img_data[1] = c5to8bits[(word >> 5) & 31];
      img_data[2] = c5to8bits[word & 31];
    }
  });
}

// 3 and 4 bytes per pixel: blue, green, red, and a fourth byte that is not colour.
template <std::size_t size>
void get_blue_green_red(unsigned char* img_data, int width) {
  for_each_pixel<size>(width, [&](const unsigned char* px, std::size_t n) {
    for (std::size_t i = 0; i < size * n; i += size, img_data += 3) {
      img_data[0] = px[i + 2];
      img_data[1] = px[i + 1];
      img_data[2] = px[i];
    }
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

}  // namespace

int read_TARGA_file(const char* filename, image_strct* img_data) {
  return read_named_file(filename, img_data, read_TARGA_source);
}

int read_TARGA_source(ByteSource& bytes, const char* filename, image_strct* img_data) {
  const ReaderInput input{bytes, TARGA_input_file};
  image_color_map.map_size = -1;
  std::optional<RowsInReadingOrder> rows;
  try {
    image_info_str info{};
    if (TARGA_input_init(&info) != 0) {
      console_out("Error in Targa init\n");
      return code_of(ReadStatus::refused);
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
    console_out("making buffer %i by %i by %i\n", info.x_size, info.y_size, components);
    const int made = create_picture_buffer(filename, img_data, info.x_size, info.y_size, components,
                                           BlockFill::row_by_row);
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
