// The BMP reader: uncompressed 1, 4, 8 and 24-bit bitmaps with a 12-byte (OS/2)
// or a 40- or 64-byte (Windows) info header.
//
// Choices this reader makes where the format leaves room:
// - biClrUsed from 1 to 256 is taken as the number of colour-table entries
//   stored and read, whatever the depth; 0 means the depth's full count. A
//   negative count or one above 256 cannot fit the colour map and is refused
//   ("BMP - bad colormap").
// - The shared colour map is emptied first, so a pixel whose index lies beyond
//   the table is black, never a colour left by an earlier picture.
// - A negative height marks rows stored top-down and is read that way; a zero
//   width or height, or a negative width, is refused ("BMP - bad header").
#include "io/bmp_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>

#include "base/byte_source.h"
#include "base/console.h"
#include "base/notices.h"
#include "base/read_status.h"
#include "base/settings.h"
#include "base/buffer.h"
#include "io/reader_input.h"

namespace {

// The header summary BMP_input_init hands to read_BMP_file.
struct image_info_str {
  int y_size;
  int x_size;
  int interlaced;      // not used by this reader
  int color_img;       // components of the record: 1 or 3
  int bottom_up;       // 1 when the first file row is the bottom row
  int bits_per_pixel;  // 1, 4, 8 or 24
  int num_colors;      // colour-table entries read
};

// The bytes of the picture being read; set for the length of read_BMP_file.
ByteSource* BMP_input_file = nullptr;
constexpr const char* short_file = "BMP - short file\n";

// A fatal error: its message as a line, then the read is abandoned.
[[noreturn]] void bmp_fatal(const char* line) { abandon(ReadStatus::abandoned, line); }

// Prints a refusal as a line; BMP_input_init returns its non-zero result.
int bmp_refuse(const char* why) {
  console_out("%s\n", why);
  return 1;
}

// Copies up to n bytes and returns how many the file still had.
std::size_t read_BMP_available(unsigned char* dst, std::size_t n) {
  return BMP_input_file->read_up_to(dst, n);
}

void skip_BMP_bytes(std::int64_t n) { BMP_input_file->skip(n, short_file); }

int read_BMP_byte() { return BMP_input_file->byte(short_file); }

// Reads cmaplen entries (blue, green, red, and for 4-byte entries one unused byte).
void read_BMP_colormap(color_map_strct* color_map, int cmaplen, int mapentrysize) {
  if ((mapentrysize != 3 && mapentrysize != 4) || cmaplen < 0 || cmaplen > 256)
    bmp_fatal("BMP bad colormap\n");
  color_map->map_size = cmaplen;
  if (debugging) console_out("read BMP colormap %i\n", cmaplen);
  for (int i = 0; i < cmaplen; ++i) {
    color_map->c_map[2][i] = read_BMP_byte();
    color_map->c_map[1][i] = read_BMP_byte();
    color_map->c_map[0][i] = read_BMP_byte();
    if (mapentrysize == 4) read_BMP_byte();
    if (debugging > 1)
      console_out("clr %i is %i, %i, %i\n", i, color_map->c_map[0][i], color_map->c_map[1][i],
                  color_map->c_map[2][i]);
  }
}

int BMP_input_init(image_info_str* BMP_info) {
  BMP_info->color_img = 3;
  int mapentrysize = 0;  // 0: no colour table
  std::int32_t biClrUsed = 0;
  std::array<unsigned char, 14> bmpfileheader{};
  std::array<unsigned char, 64> bmpinfoheader{};

  if (read_BMP_available(bmpfileheader.data(), bmpfileheader.size()) != bmpfileheader.size())
    bmp_fatal(short_file);
  if (le16(&bmpfileheader[0]) != 0x4D42) return bmp_refuse("BMP - not a BMP");
  const std::int32_t bfOffBits = le32(&bmpfileheader[10]);

  if (read_BMP_available(bmpinfoheader.data(), 4) != 4) return bmp_refuse("BMP - short file");
  const std::int32_t headerSize = le32(&bmpinfoheader[0]);
  if (debugging) console_out("BMP header %i, offset %i\n", headerSize, bfOffBits);
  // The bound also keeps the header inside bmpinfoheader.
  if (headerSize < 12 || headerSize > 64) return bmp_refuse("BMP - bad header");
  const std::size_t rest = static_cast<std::size_t>(headerSize) - 4;
  if (read_BMP_available(bmpinfoheader.data() + 4, rest) != rest)
    return bmp_refuse("BMP - short file");

  std::int32_t width = 0, height = 0;
  int planes = 0, depth = 0;
  if (headerSize == 12) {
    width = static_cast<std::int32_t>(le16(&bmpinfoheader[4]));
    height = static_cast<std::int32_t>(le16(&bmpinfoheader[6]));
    planes = static_cast<int>(le16(&bmpinfoheader[8]));
    depth = static_cast<int>(le16(&bmpinfoheader[10]));
    if (debugging)
      console_out("OS/2 BMP H %i, W %i, Pl %i, BperPIX %i\n", height, width, planes, depth);
    switch (depth) {
      case 1: mapentrysize = 3; BMP_info->num_colors = 2; break;
      case 4: mapentrysize = 3; BMP_info->num_colors = 16; break;
      case 8: mapentrysize = 3; BMP_info->num_colors = 256; break;
      case 24:
        if (debugging) console_out("OS2 BMP RGB %i %i\n", width, height);
        break;
      default: return bmp_refuse("BMP - bad depth");
    }
    if (planes != 1) return bmp_refuse("BMP - bad planes");
  } else if (headerSize == 40 || headerSize == 64) {
    // A 64-byte header is read like a 40-byte one; its last 24 bytes are ignored.
    width = le32(&bmpinfoheader[4]);
    height = le32(&bmpinfoheader[8]);
    planes = static_cast<int>(le16(&bmpinfoheader[12]));
    depth = static_cast<int>(le16(&bmpinfoheader[14]));
    const std::int32_t biCompression = le32(&bmpinfoheader[16]);
    biClrUsed = le32(&bmpinfoheader[32]);
    if (debugging)
      console_out("Win BMP H %i, W %i, Pl %i, BperPIX %i, ClrUsed %i\n", height, width, planes,
                  depth, biClrUsed);
    switch (depth) {
      case 1: mapentrysize = 4; BMP_info->num_colors = 2; break;
      case 4: mapentrysize = 4; BMP_info->num_colors = 16; break;
      case 8: mapentrysize = 4; BMP_info->num_colors = 256; break;
      case 24:
        if (debugging) console_out("BMP 24 bit RGB %i %i\n", width, height);
        break;
      default: return bmp_refuse("BMP - bad depth");
    }
    if (planes != 1) return bmp_refuse("BMP - bad planes");
    if (biCompression != 0) return bmp_refuse("BMP - unrecognized compression");
  } else {
    return bmp_refuse("BMP - bad header");
  }

  // A negative height marks top-down rows; its magnitude is the height. The most
  // negative value has no positive counterpart and is refused with the zero sizes.
  BMP_info->bottom_up = 1;
  if (height < 0 && height != INT32_MIN) {
    BMP_info->bottom_up = 0;
    height = -height;
  }
  if (width <= 0 || height <= 0) return bmp_refuse("BMP - bad header");
  BMP_info->bits_per_pixel = depth;

  // The bytes between the info header and the pixels.
  std::int64_t bPad = std::int64_t{bfOffBits} - headerSize - 14;
  if (mapentrysize != 0) {
    if (debugging) console_out("BMP c-map %i %i\n", width, height);
    if (biClrUsed != 0) BMP_info->num_colors = biClrUsed;
    // The colour map holds 256 entries; a count it cannot hold is refused.
    if (BMP_info->num_colors < 0 || BMP_info->num_colors > 256)
      return bmp_refuse("BMP - bad colormap");
    read_BMP_colormap(&image_color_map, BMP_info->num_colors, mapentrysize);
    BMP_info->color_img = is_map_grey(&image_color_map, 1);
    bPad -= std::int64_t{BMP_info->num_colors} * mapentrysize;
  } else {
    BMP_info->num_colors = 0;
  }
  if (bPad < 0) return bmp_refuse("BMP - bad header");
  skip_BMP_bytes(bPad);

  BMP_info->x_size = width;
  BMP_info->y_size = height;
  return 0;
}

// File rows are padded to a multiple of 4 bytes.
std::int64_t row_padding(std::int64_t packed_bytes) { return (4 - packed_bytes % 4) % 4; }

// Reads the row's packed pixel bytes as they lie in the byte source's block; `store`
// gets each run of them and the index of its first byte within the row. A run holds
// whole units (3 bytes for a 24-bit pixel), so no pixel straddles two; a unit split
// between two blocks comes through a small copy. A file that ends inside a row still
// leaves the pixels that did arrive in the record, as a byte-by-byte read would.
template <class Store>
void read_packed_row(std::int64_t packed_bytes, std::size_t unit, Store store) {
  std::array<unsigned char, 3> piece;
  for (std::int64_t at = 0; at < packed_bytes;) {
    const std::size_t left = static_cast<std::size_t>(packed_bytes - at);
    const std::size_t n = std::min(left, BMP_input_file->in_hand_count()) / unit * unit;
    if (n > 0) {
      store(BMP_input_file->in_hand(), n, at);
      BMP_input_file->take(n);
      at += static_cast<std::int64_t>(n);
      continue;
    }
    const std::size_t m = std::min(left, unit);
    const std::size_t got = read_BMP_available(piece.data(), m);  // refills the block
    store(piece.data(), got, at);
    if (got != m) bmp_fatal(short_file);
    at += static_cast<std::int64_t>(m);
  }
  skip_BMP_bytes(row_padding(packed_bytes));
}

// Each palette reader stores an index in the first byte of its pixel.
void get_1_input_row(image_strct* big_image, unsigned char* data_buffer) {
  const std::int64_t width = big_image->x_size;
  const std::int64_t step = big_image->num_components;
  read_packed_row((width + 7) / 8, 1, [&](const unsigned char* bytes, std::size_t n, std::int64_t at) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t first = (at + static_cast<std::int64_t>(i)) * 8;
      const int count = static_cast<int>(std::min<std::int64_t>(8, width - first));
      for (int bit = 0; bit < count; ++bit)  // the leftmost pixel is the top bit
        data_buffer[(first + bit) * step] = static_cast<unsigned char>((bytes[i] >> (7 - bit)) & 1);
    }
  });
}

void get_4_input_row(image_strct* big_image, unsigned char* data_buffer) {
  const std::int64_t width = big_image->x_size;
  const std::int64_t step = big_image->num_components;
  read_packed_row((width + 1) / 2, 1, [&](const unsigned char* bytes, std::size_t n, std::int64_t at) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int64_t first = (at + static_cast<std::int64_t>(i)) * 2;
      data_buffer[first * step] = static_cast<unsigned char>(bytes[i] >> 4);  // high nibble first
      if (first + 1 < width) data_buffer[(first + 1) * step] = bytes[i] & 0x0F;
    }
  });
}

void get_8bit_row(image_strct* big_image, unsigned char* data_buffer) {
  const std::int64_t step = big_image->num_components;
  read_packed_row(big_image->x_size, 1, [&](const unsigned char* bytes, std::size_t n, std::int64_t at) {
    if (step == 1) {
      std::memcpy(data_buffer + at, bytes, n);
      return;
    }
    unsigned char* out = data_buffer + at * step;
    for (std::size_t i = 0; i < n; ++i, out += step) *out = bytes[i];
  });
}

// File pixels are blue, green, red; the record's are red, green, blue.
void get_24bit_row(image_strct* big_image, unsigned char* data_buffer) {
  read_packed_row(std::int64_t{big_image->x_size} * 3, 3,
                  [&](const unsigned char* bytes, std::size_t n, std::int64_t at) {
                    unsigned char* out = data_buffer + at;
                    for (std::size_t i = 0; i + 2 < n; i += 3, out += 3) {
                      out[0] = bytes[i + 2];
                      out[1] = bytes[i + 1];
                      out[2] = bytes[i];
                    }
                  });
}

// Replaces each pixel's index (its first byte) by the colour of that entry, and
// returns how many indices lay beyond the map.
std::int64_t unmap_image(image_strct* big_image, const color_map_strct* cmap) {
  const std::int64_t pixels = std::int64_t{big_image->x_size} * big_image->y_size;
  const int map_size = cmap->map_size;
  std::int64_t beyond = 0;
  unsigned char* p = big_image->data;
  if (big_image->num_components == 1) {
    for (std::int64_t i = 0; i < pixels; ++i) {
      beyond += p[i] >= map_size;
      p[i] = static_cast<unsigned char>(cmap->c_map[0][p[i]]);
    }
  } else if (big_image->num_components == 3) {
    // The colours as packed bytes, so each pixel is one table look-up.
    std::array<std::array<unsigned char, 3>, 256> colour;
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) colour[i][c] = static_cast<unsigned char>(cmap->c_map[c][i]);
    for (std::int64_t i = 0; i < pixels; ++i, p += 3) {
      beyond += p[0] >= map_size;
      std::memcpy(p, colour[p[0]].data(), 3);
    }
  } else {
    bmp_fatal("Wrong # of components in BMP buffer\n");
  }
  return beyond;
}

}  // namespace

int read_BMP_file(const char* filename, image_strct* img_data) {
  const ReaderInput input{filename, BMP_input_file};
  image_color_map.map_size = -1;
  if (!input.opened()) return code_of(ReadStatus::not_read);
  std::optional<RowsInReadingOrder> rows;
  try {
    image_info_str BMP_info{};
    if (BMP_input_init(&BMP_info) != 0) return code_of(ReadStatus::refused);

    // Palette pictures turn gray through their map; 24-bit pictures have none.
    if (gray_scale && BMP_info.color_img != 1 && image_color_map.map_size > 0) {
      prt_message(1, "force colormap to gray\n");
      convert_map_to_gray(&image_color_map);
      BMP_info.color_img = 1;
    }

    const int code = create_picture_buffer(filename, img_data, BMP_info.x_size, BMP_info.y_size,
                                           BMP_info.color_img, BlockFill::row_by_row);
    if (code != 0) {
      console_out("Error %i allocating memory for BMP\n", code);
      return code_of(ReadStatus::not_read);
    }

    // Bottom-up files give the last record row first.
    rows.emplace(*img_data, BMP_info.bottom_up != 0);
    for (int n = 0; n < rows->count(); ++n) {
      unsigned char* data_buffer = rows->begin_row(n);
      switch (BMP_info.bits_per_pixel) {
        case 1: get_1_input_row(img_data, data_buffer); break;
        case 4: get_4_input_row(img_data, data_buffer); break;
        case 8: get_8bit_row(img_data, data_buffer); break;
        default: get_24bit_row(img_data, data_buffer); break;
      }
    }

    if (BMP_info.bits_per_pixel != 24) {
      if (debugging) console_out("umapping BMP colormap\n");
      warn_colours_beyond_map(filename, unmap_image(img_data, &image_color_map),
                              image_color_map.map_size);
    }
    return code_of(ReadStatus::ok);
  } catch (const ReadAbort& abort) {
    if (rows) rows->whiten_the_rest();
    console_out("Error - exiting from ReadBMP\n");
    return code_of(abort.status);  // the input's guard closes the file
  }
}
