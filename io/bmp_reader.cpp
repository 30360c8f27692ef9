// The BMP reader: Windows and OS/2 bitmaps as current programs write them.
//
// Info headers of 12 bytes (OS/2 1.x), 16 and 64 bytes (OS/2 2.x), 40, 52, 56, 108 and
// 124 bytes (Windows, with or without masks, V4, V5). Depths 1, 2, 4 and 8 (a colour
// table), 24, and 16 and 32 with fixed layouts (5-5-5 and B-G-R-unused) or bit fields;
// RLE8 and RLE4. A 12-, 40- or 64-byte header with 1, 4, 8 or 24 bits and no
// compression reads exactly as it always has.
//
// Choices this reader makes where the format leaves room:
// - biClrUsed from 1 to 256 is taken as the number of colour-table entries
//   stored and read, whatever the depth; 0 means the depth's full count. A
//   negative count or one above 256 cannot fit the colour map and is refused
//   ("BMP - bad colormap"). Pictures without a colour table (16, 24 and 32 bits)
//   ignore biClrUsed: a table they carry is passed over with the gap.
// - The shared colour map is emptied first, so a pixel whose index lies beyond
//   the table is black, never a colour left by an earlier picture.
// - A negative height marks rows stored top-down and is read that way; a zero
//   width or height, or a negative width, is refused ("BMP - bad header").
//   Run-length pictures cannot be top-down and are refused.
// - Bit fields: each field is scaled to 8 bits by v8 = round(v * 255 / (2^d - 1))
//   for its width d; a mask of 0 gives 0. Masks with a hole, masks that overlap
//   and masks wider than the pixel are refused by name. Masks not in the header
//   (a 40-byte header) follow it. A 56-byte or longer header's alpha mask is used
//   with BI_BITFIELDS; BI_ALPHABITFIELDS always has one.
// - Alpha is flattened over white, except that a picture whose alpha samples are
//   all 0 is opaque (as Windows shows it). Rows are stored as they come until the
//   first alpha that is not 0; the pixels before it, all transparent, then become
//   white in one pass, and the rest are flattened as they are read.
// - Run-length data: pixels no run sets are index 0; a run or delta past the end
//   of a row is cut there, one past the last row ends the picture; the end of the
//   file without an end-of-picture mark ends the picture as well (no failure).
// - Colour pictures (16 and 32 bits) read under grayscale are turned gray pixel by
//   pixel with the colour map's brightness rule; 24-bit pictures keep their three
//   components, as they always have.
// - A V5 header's colour profile is not applied to the samples; an embedded one is
//   kept for --keep-metadata (read on the way past when it lies before the pixels,
//   after them otherwise), a linked one is not followed.
// - Compression 3 and 4 mean OS/2 Huffman and RLE24 in a 16- or 64-byte (OS/2 2.x)
//   header and BI_BITFIELDS and BI_JPEG in the Windows ones. Embedded JPEG and PNG
//   data are named before the depth, which such files often give as 0.
// - Refused by name: embedded JPEG or PNG data, OS/2 Huffman and RLE24
//   compression, 64 bits per pixel.
#include "io/bmp_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <cerrno>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "base/byte_source.h"
#include "base/guards.h"
#include "base/limits.h"
#include "base/word_failure.h"
#include "base/console.h"
#include "base/metadata.h"
#include "base/notices.h"
#include "base/read_status.h"
#include "base/settings.h"
#include "base/buffer.h"
#include "io/reader_input.h"

namespace {

// How the pixel bytes are laid out.
enum class Storage {
  packed,  // 1, 2, 4 and 8-bit indices, 24-bit B, G, R
  fields,  // 16 or 32-bit little-endian words cut by masks
  rle8,
  rle4,
};

// A colour field of a 16 or 32-bit pixel: its mask and its values scaled to 8 bits.
class BitField {
 public:
  BitField() = default;
  explicit BitField(std::uint32_t mask)
      : mask_{mask}, shift_{mask == 0 ? 0 : std::countr_zero(mask)} {
    const int width = std::popcount(mask);
    max_ = width == 0 ? 0 : (std::uint64_t{1} << width) - 1;
    // Fields of up to 16 bits (every 16-bit pixel, nearly every 32-bit one) use a table.
    if (width <= 16) {
      table_.resize(static_cast<std::size_t>(max_) + 1);
      for (std::uint32_t v = 0; v <= max_; ++v) table_[v] = scaled(v);
    }
  }
  bool present() const { return mask_ != 0; }
  // The byte of a 32-bit pixel that this field is, when it is a whole byte (its
  // values then need no scaling); -1 otherwise.
  int whole_byte() const {
    for (int k = 0; k < 4; ++k)
      if (mask_ == 0xFFu << (8 * k)) return k;
    return -1;
  }
  unsigned char operator()(std::uint32_t pixel) const {
    const std::uint32_t v = (pixel & mask_) >> shift_;
    return table_.empty() ? scaled(v) : table_[v];
  }

 private:
  // round(v * 255 / max) in integers; no ties occur for any width.
  unsigned char scaled(std::uint32_t v) const {
    if (max_ == 0) return 0;
    return static_cast<unsigned char>((std::uint64_t{v} * 510 + max_) / (2 * max_));
  }
  std::uint32_t mask_ = 0;
  int shift_ = 0;
  std::uint64_t max_ = 0;
  std::vector<unsigned char> table_;
};

struct PixelFields {
  BitField red, green, blue, alpha;
};

// The header summary BMP_input_init hands to read_BMP_file.
struct image_info_str {
  int y_size;
  int x_size;
  int interlaced;      // not used by this reader
  int color_img;       // components of the record: 1 or 3
  int bottom_up;       // 1 when the first file row is the bottom row
  int bits_per_pixel;  // 1, 2, 4, 8, 16, 24 or 32
  int num_colors;      // colour-table entries read
  Storage storage;
  PixelFields fields;  // for Storage::fields
  // A V5 header's embedded colour profile, looked for only with --keep-metadata:
  // where it starts in the file and its size (0: none to carry).
  std::int64_t profile_at;
  std::int64_t profile_size;
  std::int64_t pixels_at;  // bfOffBits: where the pixel data start
};

// The bytes of the picture being read; set for the length of a read (read_BMP_source).
ByteSource* BMP_input_file = nullptr;
constexpr const char* short_file = "BMP - short file\n";

// Refusals that name what the reader does not take.
constexpr const char* embedded_jpeg = "BMP - embedded JPEG data (BI_JPEG) are not supported";
constexpr const char* embedded_png = "BMP - embedded PNG data (BI_PNG) are not supported";
constexpr const char* os2_huffman = "BMP - OS/2 Huffman compression is not supported";
constexpr const char* os2_rle24 = "BMP - OS/2 RLE24 compression is not supported";
constexpr const char* depth_64 = "BMP - 64 bits per pixel are not supported";
constexpr const char* top_down_rle = "BMP - a top-down picture cannot be run-length encoded";
constexpr const char* mask_too_wide = "BMP - bad bit fields: a mask is wider than the pixel";
constexpr const char* mask_with_hole = "BMP - bad bit fields: a mask has a hole";
constexpr const char* masks_overlap = "BMP - bad bit fields: masks overlap";

// A fatal error: its message as a line, then the read is abandoned.
[[noreturn]] void bmp_fatal(const char* line) { abandon(ReadStatus::abandoned, line); }

// Prints a refusal as a line; BMP_input_init returns its non-zero result.
int bmp_refuse(const char* why) {
  say_refusal("%s\n", why);
  return 1;
}

// Copies up to n bytes and returns how many the file still had.
std::size_t read_BMP_available(unsigned char* dst, std::size_t n) {
  return BMP_input_file->read_up_to(dst, n);
}

void skip_BMP_bytes(std::int64_t n) { BMP_input_file->skip(n, short_file); }

int read_BMP_byte() { return BMP_input_file->byte(short_file); }

// The largest profile a JPEG's APP2 markers can carry (255 chunks of 65519 bytes).
constexpr std::int64_t largest_profile = std::int64_t{255} * 65519;

// Reads the embedded profile when the file's next byte is the one at `position`
// and the profile lies at or after it; a profile cut short is not kept. The
// picture is whole by then: nothing here can fail the read.
void read_profile_from(std::int64_t position, const image_info_str& info) {
  if (info.profile_size == 0 || info.profile_at < position) return;
  std::int64_t gap = info.profile_at - position;
  std::array<unsigned char, 4096> scratch;
  while (gap > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(gap, scratch.size()));
    if (BMP_input_file->read_up_to(scratch.data(), n) != n) return;
    gap -= static_cast<std::int64_t>(n);
  }
  std::vector<std::uint8_t> profile(static_cast<std::size_t>(info.profile_size));
  if (BMP_input_file->read_up_to(profile.data(), profile.size()) != profile.size()) return;
  picture_metadata.icc_profile = std::move(profile);
}

std::uint32_t read_BMP_le32() {
  std::array<unsigned char, 4> b;
  for (unsigned char& c : b) c = static_cast<unsigned char>(read_BMP_byte());
  return static_cast<std::uint32_t>(le32(b.data()));
}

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

// Why a set of masks cannot describe a pixel of `depth` bits, or null when they can.
const char* bad_masks(const std::array<std::uint32_t, 4>& masks, int depth) {
  const std::uint32_t pixel = depth == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  for (const std::uint32_t m : masks)
    if ((m & ~pixel) != 0) return mask_too_wide;
  for (const std::uint32_t m : masks) {
    if (m == 0) continue;
    const std::uint32_t low = m >> std::countr_zero(m);  // ones from bit 0 when there is no hole
    if ((low & (low + 1)) != 0) return mask_with_hole;
  }
  for (std::size_t i = 0; i < masks.size(); ++i)
    for (std::size_t j = i + 1; j < masks.size(); ++j)
      if ((masks[i] & masks[j]) != 0) return masks_overlap;
  return nullptr;
}

// Compression values.
constexpr std::int32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4,
                       BI_PNG = 5, BI_ALPHABITFIELDS = 6;

int BMP_input_init(image_info_str* BMP_info) {
  BMP_info->color_img = 3;
  BMP_info->storage = Storage::packed;
  int mapentrysize = 0;  // 0: no colour table
  std::int32_t biClrUsed = 0;
  std::int32_t biCompression = BI_RGB;
  std::array<unsigned char, 14> bmpfileheader{};
  std::array<unsigned char, 124> bmpinfoheader{};

  if (read_BMP_available(bmpfileheader.data(), bmpfileheader.size()) != bmpfileheader.size())
    bmp_fatal(short_file);
  if (le16(&bmpfileheader[0]) != 0x4D42) return bmp_refuse("BMP - not a BMP");
  const std::int32_t bfOffBits = le32(&bmpfileheader[10]);

  if (read_BMP_available(bmpinfoheader.data(), 4) != 4) return bmp_refuse("BMP - short file");
  const std::int32_t headerSize = le32(&bmpinfoheader[0]);
  if (debugging) console_out("BMP header %i, offset %i\n", headerSize, bfOffBits);
  // The bound also keeps the header inside bmpinfoheader.
  if ((headerSize < 12 || headerSize > 64) && headerSize != 108 && headerSize != 124)
    return bmp_refuse("BMP - bad header");
  const std::size_t rest = static_cast<std::size_t>(headerSize) - 4;
  if (read_BMP_available(bmpinfoheader.data() + 4, rest) != rest)
    return bmp_refuse("BMP - short file");

  const bool os2_core = headerSize == 12;
  // OS/2 2.x headers: the Windows layout, with compression 3 and 4 meaning Huffman
  // and RLE24; a 16-byte one stops after the depth (the rest reads as 0).
  const bool os2_v2 = headerSize == 16 || headerSize == 64;
  const bool windows = headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                       headerSize == 108 || headerSize == 124;
  if (!os2_core && !os2_v2 && !windows) return bmp_refuse("BMP - bad header");

  std::int32_t width = 0, height = 0;
  int planes = 0, depth = 0;
  if (os2_core) {
    width = static_cast<std::int32_t>(le16(&bmpinfoheader[4]));
    height = static_cast<std::int32_t>(le16(&bmpinfoheader[6]));
    planes = static_cast<int>(le16(&bmpinfoheader[8]));
    depth = static_cast<int>(le16(&bmpinfoheader[10]));
  } else {
    // A 64-byte header is read like a 40-byte one; its last 24 bytes are ignored.
    width = le32(&bmpinfoheader[4]);
    height = le32(&bmpinfoheader[8]);
    planes = static_cast<int>(le16(&bmpinfoheader[12]));
    depth = static_cast<int>(le16(&bmpinfoheader[14]));
    biCompression = le32(&bmpinfoheader[16]);
    biClrUsed = le32(&bmpinfoheader[32]);
  }
  const bool os2 = os2_core || headerSize == 16;
  if (debugging) {
    if (os2)
      console_out("OS/2 BMP H %i, W %i, Pl %i, BperPIX %i\n", height, width, planes, depth);
    else
      console_out("Win BMP H %i, W %i, Pl %i, BperPIX %i, ClrUsed %i\n", height, width, planes,
                  depth, biClrUsed);
  }
  // An embedded JPEG or PNG carries its own depth (often 0): named before the depth.
  if (windows && biCompression == BI_JPEG) return bmp_refuse(embedded_jpeg);
  if (windows && biCompression == BI_PNG) return bmp_refuse(embedded_png);

  switch (depth) {
    case 1:
    case 2:
    case 4:
    case 8:
      mapentrysize = os2_core ? 3 : 4;
      BMP_info->num_colors = 1 << depth;
      break;
    case 24:
      if (debugging) {
        if (os2)
          console_out("OS2 BMP RGB %i %i\n", width, height);
        else
          console_out("BMP 24 bit RGB %i %i\n", width, height);
      }
      break;
    case 16:
    case 32: break;
    case 64: return bmp_refuse(depth_64);
    default: return bmp_refuse("BMP - bad depth");
  }
  if (planes != 1) return bmp_refuse("BMP - bad planes");

  // Which masks the file gives: none (fixed layouts), three or four.
  int masks_wanted = 0;
  switch (biCompression) {
    case BI_RGB:
      if (depth == 16 || depth == 32) BMP_info->storage = Storage::fields;
      break;
    case BI_RLE8:
      if (depth != 8) return bmp_refuse("BMP - unrecognized compression");
      BMP_info->storage = Storage::rle8;
      break;
    case BI_RLE4:
      if (depth != 4) return bmp_refuse("BMP - unrecognized compression");
      BMP_info->storage = Storage::rle4;
      break;
    case BI_BITFIELDS:
      if (os2_v2) return bmp_refuse(os2_huffman);
      if (depth != 16 && depth != 32) return bmp_refuse("BMP - unrecognized compression");
      BMP_info->storage = Storage::fields;
      masks_wanted = 3;
      break;
    case BI_JPEG:  // only an OS/2 2.x header gets here
      return bmp_refuse(os2_rle24);
    case BI_ALPHABITFIELDS:
      if (!windows || (depth != 16 && depth != 32))
        return bmp_refuse("BMP - unrecognized compression");
      BMP_info->storage = Storage::fields;
      masks_wanted = 4;
      break;
    default: return bmp_refuse("BMP - unrecognized compression");
  }

  // A negative height marks top-down rows; its magnitude is the height. The most
  // negative value has no positive counterpart and is refused with the zero sizes.
  BMP_info->bottom_up = 1;
  if (height < 0 && height != INT32_MIN) {
    BMP_info->bottom_up = 0;
    height = -height;
  }
  if (width <= 0 || height <= 0) return bmp_refuse("BMP - bad header");
  const bool rle = BMP_info->storage == Storage::rle8 || BMP_info->storage == Storage::rle4;
  if (rle && BMP_info->bottom_up == 0) return bmp_refuse(top_down_rle);
  BMP_info->bits_per_pixel = depth;

  // The bytes between the info header and the pixels.
  std::int64_t bPad = std::int64_t{bfOffBits} - headerSize - 14;
  if (BMP_info->storage == Storage::fields) {
    std::array<std::uint32_t, 4> masks{};
    if (masks_wanted == 0) {
      masks = depth == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                          : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
    } else {
      // V2 and later headers hold the colour masks, V3 and later the alpha mask too;
      // the ones a 40-byte header lacks follow it.
      const int in_header = headerSize >= 56 ? 4 : headerSize >= 52 ? 3 : 0;
      for (int i = 0; i < 4; ++i) {
        if (i < in_header) {
          masks[i] = static_cast<std::uint32_t>(le32(&bmpinfoheader[40 + 4 * i]));
        } else if (i < masks_wanted) {
          masks[i] = read_BMP_le32();
          bPad -= 4;
        }
      }
    }
    if (const char* why = bad_masks(masks, depth)) return bmp_refuse(why);
    BMP_info->fields = {BitField{masks[0]}, BitField{masks[1]}, BitField{masks[2]},
                        BitField{masks[3]}};
  }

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

  // bV5CSType "MBED": a profile at bV5ProfileData (from the info header's start).
  BMP_info->profile_at = 0;
  BMP_info->profile_size = 0;
  if (keep_metadata && headerSize == 124 && le32(&bmpinfoheader[56]) == 0x4D424544) {
    const std::int64_t at = std::int64_t{14} + static_cast<std::uint32_t>(le32(&bmpinfoheader[112]));
    const std::int64_t size = static_cast<std::uint32_t>(le32(&bmpinfoheader[116]));
    if (size > 0 && size <= largest_profile) {
      BMP_info->profile_at = at;
      BMP_info->profile_size = size;
    }
  }
  // A profile that lies in the gap before the pixels is read on the way past.
  const std::int64_t gap_start = std::int64_t{bfOffBits} - bPad;
  if (BMP_info->profile_size > 0 && BMP_info->profile_at >= gap_start &&
      BMP_info->profile_at + BMP_info->profile_size <= bfOffBits) {
    skip_BMP_bytes(BMP_info->profile_at - gap_start);
    read_profile_from(BMP_info->profile_at, *BMP_info);
    skip_BMP_bytes(bfOffBits - BMP_info->profile_at - BMP_info->profile_size);
    BMP_info->profile_size = 0;
  } else {
    skip_BMP_bytes(bPad);
  }

  BMP_info->pixels_at = bfOffBits;
  BMP_info->x_size = width;
  BMP_info->y_size = height;
  return 0;
}

// File rows are padded to a multiple of 4 bytes.
std::int64_t row_padding(std::int64_t packed_bytes) { return (4 - packed_bytes % 4) % 4; }

// Reads the row's packed pixel bytes as they lie in the byte source's block; `store`
// gets each run of them and the index of its first byte within the row. A run holds
// whole units (3 bytes for a 24-bit pixel, 4 for a 32-bit one), so no pixel straddles
// two; a unit split between two blocks comes through a small copy. A file that ends inside a row still
// leaves the pixels that did arrive in the record, as a byte-by-byte read would.
template <class Store>
void read_packed_row(std::int64_t packed_bytes, std::size_t unit, Store store) {
  std::array<unsigned char, 4> piece;  // the largest unit: a 32-bit pixel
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

// Each palette reader stores an index in the first byte of its pixel. The put_*
// functions convert a run of a row's packed bytes (n of them, the first at byte
// `at` of the row) into the record's row; the whole-picture read and the row source
// both use them.
void put_1bit(const unsigned char* bytes, std::size_t n, std::int64_t at, std::int64_t width,
              std::int64_t step, unsigned char* data_buffer) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t first = (at + static_cast<std::int64_t>(i)) * 8;
    const int count = static_cast<int>(std::min<std::int64_t>(8, width - first));
    for (int bit = 0; bit < count; ++bit)  // the leftmost pixel is the top bit
      data_buffer[(first + bit) * step] = static_cast<unsigned char>((bytes[i] >> (7 - bit)) & 1);
  }
}

void put_2bit(const unsigned char* bytes, std::size_t n, std::int64_t at, std::int64_t width,
              std::int64_t step, unsigned char* data_buffer) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t first = (at + static_cast<std::int64_t>(i)) * 4;
    const int count = static_cast<int>(std::min<std::int64_t>(4, width - first));
    for (int k = 0; k < count; ++k)  // the leftmost pixel is the top two bits
      data_buffer[(first + k) * step] = static_cast<unsigned char>((bytes[i] >> (6 - 2 * k)) & 3);
  }
}

void put_4bit(const unsigned char* bytes, std::size_t n, std::int64_t at, std::int64_t width,
              std::int64_t step, unsigned char* data_buffer) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t first = (at + static_cast<std::int64_t>(i)) * 2;
    data_buffer[first * step] = static_cast<unsigned char>(bytes[i] >> 4);  // high nibble first
    if (first + 1 < width) data_buffer[(first + 1) * step] = bytes[i] & 0x0F;
  }
}

void put_8bit(const unsigned char* bytes, std::size_t n, std::int64_t at, std::int64_t /*width*/,
              std::int64_t step, unsigned char* data_buffer) {
  if (step == 1) {
    std::memcpy(data_buffer + at, bytes, n);
    return;
  }
  unsigned char* out = data_buffer + at * step;
  for (std::size_t i = 0; i < n; ++i, out += step) *out = bytes[i];
}

// File pixels are blue, green, red; the record's are red, green, blue.
void put_24bit(const unsigned char* bytes, std::size_t n, std::int64_t at, std::int64_t /*width*/,
               std::int64_t /*step*/, unsigned char* data_buffer) {
  unsigned char* out = data_buffer + at;
  for (std::size_t i = 0; i + 2 < n; i += 3, out += 3) {
    out[0] = bytes[i + 2];
    out[1] = bytes[i + 1];
    out[2] = bytes[i];
  }
}

using PutPacked = void (*)(const unsigned char*, std::size_t, std::int64_t, std::int64_t, std::int64_t,
                           unsigned char*);

// The packed bytes of a row of `depth` bits a pixel, and the unit no run may split.
std::int64_t packed_row_bytes(std::int64_t width, int depth) { return (width * depth + 7) / 8; }
std::size_t packed_unit(int depth) { return depth == 24 ? 3 : 1; }
PutPacked put_for_depth(int depth) {
  switch (depth) {
    case 1: return put_1bit;
    case 2: return put_2bit;
    case 4: return put_4bit;
    case 8: return put_8bit;
    default: return put_24bit;
  }
}

// Reads the next file row of a packed picture (1, 2, 4, 8 or 24 bits) into data_buffer.
void get_packed_row(image_strct* big_image, int depth, unsigned char* data_buffer) {
  const std::int64_t width = big_image->x_size;
  const std::int64_t step = big_image->num_components;
  const PutPacked put = put_for_depth(depth);
  read_packed_row(packed_row_bytes(width, depth), packed_unit(depth),
                  [&](const unsigned char* bytes, std::size_t n, std::int64_t at) {
                    put(bytes, n, at, width, step, data_buffer);
                  });
}

// The rows of a 16 or 32-bit picture: each pixel's fields scaled, its alpha (if
// any) flattened over white, and under grayscale the colour turned gray.
class FieldRows {
 public:
  FieldRows(const image_info_str& info, image_strct& img)
      : fields_{info.fields},
        bytes_per_pixel_{static_cast<std::size_t>(info.bits_per_pixel / 8)},
        img_{img},
        bottom_up_{info.bottom_up != 0},
        row_bytes_{static_cast<std::size_t>(img.x_size) * static_cast<std::size_t>(img.num_components)} {
    const int r = fields_.red.whole_byte(), g = fields_.green.whole_byte(),
              b = fields_.blue.whole_byte(), a = fields_.alpha.whole_byte();
    if (bytes_per_pixel_ == 4 && r >= 0 && g >= 0 && b >= 0 && (a >= 0 || !fields_.alpha.present()))
      bytes_ = WholeBytes{r, g, b, a};
  }

  // Reads the n-th row of the file into data_buffer.
  void read_row(int n, unsigned char* data_buffer) {
    const std::int64_t width = img_.x_size;
    const std::size_t unit = bytes_per_pixel_;
    read_packed_row(width * static_cast<std::int64_t>(unit), unit,
                    [&](const unsigned char* bytes, std::size_t count, std::int64_t at) {
      unsigned char* out = data_buffer + at / static_cast<std::int64_t>(unit) * img_.num_components;
      if (bytes_) {  // fields of whole bytes (B-G-R-X, B-G-R-A and their orders): no scaling
        const WholeBytes& w = *bytes_;
        std::size_t i = 0;
        // Until the first alpha that is not 0 (or under grayscale) pixel by pixel ...
        const bool gray = img_.num_components == 1;
        for (; i + 4 <= count && (gray || (w.alpha >= 0 && !alpha_seen_)); i += 4) {
          const unsigned char* px = bytes + i;
          out = store(n, data_buffer, out, px[w.red], px[w.green], px[w.blue], w.alpha < 0 ? 255 : px[w.alpha]);
        }
        // ... then in a tight loop, where only a pixel not opaque needs work.
        for (; i + 4 <= count; i += 4, out += 3) {
          const unsigned char* px = bytes + i;
          int r = px[w.red], g = px[w.green], b = px[w.blue];
          if (w.alpha >= 0 && px[w.alpha] != 255) {
            const int a = px[w.alpha];
            r = over_white(r, a);
            g = over_white(g, a);
            b = over_white(b, a);
          }
          out[0] = static_cast<unsigned char>(r);
          out[1] = static_cast<unsigned char>(g);
          out[2] = static_cast<unsigned char>(b);
        }
        return;
      }
      const bool alpha = fields_.alpha.present();
      for (std::size_t i = 0; i + unit <= count; i += unit) {
        const std::uint32_t pixel = unit == 2 ? le16(bytes + i) : static_cast<std::uint32_t>(le32(bytes + i));
        out = store(n, data_buffer, out, fields_.red(pixel), fields_.green(pixel), fields_.blue(pixel),
                    alpha ? fields_.alpha(pixel) : 255);
      }
    });
  }

 private:
  static int over_white(int c, int a) { return (c * a + 255 * (255 - a) + 127) / 255; }

  // Stores one pixel of row n at out (alpha 255 when the picture has none) and
  // returns where the next one goes.
  unsigned char* store(int n, unsigned char* row_start, unsigned char* out, int r, int g, int b, int a) {
    if (a != 255) {
      if (!alpha_seen_ && a != 0) {
        alpha_seen_ = true;
        whiten_before(n, row_start, out);
      }
      if (alpha_seen_) {
        r = over_white(r, a);
        g = over_white(g, a);
        b = over_white(b, a);
      }
    } else if (!alpha_seen_ && fields_.alpha.present()) {
      alpha_seen_ = true;
      whiten_before(n, row_start, out);
    }
    if (img_.num_components == 1) {
      *out = gray_of_rgb(r, g, b);
      return out + 1;
    }
    out[0] = static_cast<unsigned char>(r);
    out[1] = static_cast<unsigned char>(g);
    out[2] = static_cast<unsigned char>(b);
    return out + 3;
  }

  // Every pixel stored before the first alpha that is not 0 had alpha 0: all of
  // them become white (the rows before row n and the start of row n up to `upto`).
  void whiten_before(int n, unsigned char* row_start, unsigned char* upto) {
    const std::size_t earlier = static_cast<std::size_t>(n) * row_bytes_;
    unsigned char* first = bottom_up_ ? img_.data + (static_cast<std::size_t>(img_.y_size) - static_cast<std::size_t>(n)) * row_bytes_
                                      : img_.data;
    std::memset(first, 255, earlier);
    std::memset(row_start, 255, static_cast<std::size_t>(upto - row_start));
  }

  struct WholeBytes {
    int red, green, blue, alpha;  // byte indices in the pixel; alpha -1: none
  };

  const PixelFields& fields_;
  std::optional<WholeBytes> bytes_;
  std::size_t bytes_per_pixel_;
  image_strct& img_;
  bool bottom_up_;
  std::size_t row_bytes_;
  bool alpha_seen_ = false;
};

// Decodes RLE8 or RLE4 data into the record's block, which holds index 0 everywhere
// (the pixels no run sets), bottom row first. The end of the file ends the picture.
struct RleEnd {
  bool cut_short;      // the file ended before the end-of-picture mark, pixels still to set
  std::int64_t taken;  // bytes of the file the data took
};
RleEnd read_rle_picture(image_strct* big_image, bool four_bits) {
  const std::int64_t width = big_image->x_size;
  const std::int64_t height = big_image->y_size;
  const std::int64_t step = big_image->num_components;
  const std::size_t row_bytes = static_cast<std::size_t>(width * step);
  std::int64_t x = 0, y = 0;  // y counts rows from the bottom
  unsigned char* row = big_image->data + static_cast<std::size_t>(height - 1) * row_bytes;
  // A pixel past the end of the row is dropped: the run is cut there.
  const auto put = [&](int index) {
    if (x < width) row[x * step] = static_cast<unsigned char>(index);
    x = std::min(x + 1, width);
  };
  const auto next_row = [&](std::int64_t rows) {  // false: past the last row, the picture ends
    y += rows;
    if (y >= height) return false;
    row = big_image->data + static_cast<std::size_t>(height - 1 - y) * row_bytes;
    return true;
  };
  ByteSource& file = *BMP_input_file;
  bool cut_short = false;
  std::int64_t taken = 0;
  const auto next_byte = [&] {
    const int b = file.byte_or_end();
    taken += b >= 0;
    // A file that ends with its top row whole lacks only its end mark.
    cut_short = b < 0 && !(y == height - 1 && x >= width);
    return b;
  };
  for (;;) {
    const int count = next_byte();
    const int value = next_byte();
    if (value < 0) return RleEnd{cut_short, taken};
    if (count > 0) {  // an encoded run: one index, or two nibbles taken in turn
      for (int i = 0; i < count && x < width; ++i)
        put(four_bits ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        if (!next_row(1)) return RleEnd{cut_short, taken};
        break;
      case 1: return RleEnd{cut_short, taken};  // end of picture
      case 2: {        // delta: right and up
        const int dx = next_byte();
        const int dy = next_byte();
        if (dy < 0) return RleEnd{cut_short, taken};
        x = std::min(x + dx, width);
        if (dy > 0 && !next_row(dy)) return RleEnd{cut_short, taken};
        break;
      }
      default: {  // an absolute run of `value` pixels, padded to a 16-bit boundary
        const int bytes = four_bits ? (value + 1) / 2 : value;
        for (int i = 0; i < bytes; ++i) {
          const int b = next_byte();
          if (b < 0) return RleEnd{cut_short, taken};
          if (four_bits) {
            put(b >> 4);
            if (2 * i + 1 < value) put(b & 0x0F);
          } else {
            put(b);
          }
        }
        if (bytes % 2 == 1 && next_byte() < 0) return RleEnd{cut_short, taken};
      }
    }
  }
}

// The colour of each index as packed bytes, so that a pixel is one table look-up.
struct PackedColours {
  explicit PackedColours(const color_map_strct& cmap) {
    for (int i = 0; i < 256; ++i)
      for (int c = 0; c < 3; ++c) colour[i][c] = static_cast<unsigned char>(cmap.c_map[c][i]);
  }
  std::array<std::array<unsigned char, 3>, 256> colour;
};

// Replaces the index (the first byte) of each of `pixels` pixels at p by the colour
// of that entry, and returns how many indices lay beyond the map.
std::int64_t unmap_pixels(unsigned char* p, std::int64_t pixels, int components,
                          const color_map_strct& cmap, const PackedColours& colours) {
  const int map_size = cmap.map_size;
  std::int64_t beyond = 0;
  if (components == 1) {
    for (std::int64_t i = 0; i < pixels; ++i) {
      beyond += p[i] >= map_size;
      p[i] = static_cast<unsigned char>(cmap.c_map[0][p[i]]);
    }
  } else {
    for (std::int64_t i = 0; i < pixels; ++i, p += 3) {
      beyond += p[0] >= map_size;
      std::memcpy(p, colours.colour[p[0]].data(), 3);
    }
  }
  return beyond;
}

// The same over the record's whole block.
std::int64_t unmap_image(image_strct* big_image, const color_map_strct* cmap) {
  if (big_image->num_components != 1 && big_image->num_components != 3)
    bmp_fatal("Wrong # of components in BMP buffer\n");
  const PackedColours colours{*cmap};
  return unmap_pixels(big_image->data, std::int64_t{big_image->x_size} * big_image->y_size,
                      big_image->num_components, *cmap, colours);
}

}  // namespace

int read_BMP_file(const char* filename, image_strct* img_data) {
  return read_named_file(filename, img_data, read_BMP_source);
}

int read_BMP_source(ByteSource& bytes, const char* filename, image_strct* img_data) {
  BmpDecoder decoder;
  if (const int started = decoder.start(bytes, filename); started != 0) return started;
  return decoder.read_picture(img_data);
}

struct BmpDecoder::Layout {
  image_info_str info{};
  std::optional<PackedColours> colours;  // a palette picture's, made at its first row
};

BmpDecoder::BmpDecoder() : layout_{std::make_unique<Layout>()} {}
BmpDecoder::~BmpDecoder() = default;

int BmpDecoder::start(ByteSource& bytes, const char* filename) {
  filename_ = filename;
  input_.emplace(bytes, BMP_input_file);
  image_color_map.map_size = -1;
  image_info_str& BMP_info = layout_->info;
  try {
    if (BMP_input_init(&BMP_info) != 0) return code_of(ReadStatus::refused);
  } catch (const ReadAbort& abort) {
    console_out("Error - exiting from ReadBMP\n");
    return code_of(abort.status);
  }
  // Palette pictures turn gray through their map, 16 and 32-bit ones pixel by
  // pixel; 24-bit pictures stay in colour.
  if (gray_scale && BMP_info.color_img != 1 && image_color_map.map_size > 0) {
    prt_message(1, "force colormap to gray\n");
    convert_map_to_gray(&image_color_map);
    BMP_info.color_img = 1;
  }
  if (gray_scale && BMP_info.storage == Storage::fields) BMP_info.color_img = 1;

  stride_ = (std::int64_t{BMP_info.x_size} * BMP_info.bits_per_pixel + 31) / 32 * 4;
  streams_ = rows_at_hand(bytes);
  // The budget is asked where the whole-picture read asks it, with its line.
  if (streams_ && !within_pixel_budget(filename, BMP_info.x_size, BMP_info.y_size)) {
    console_out("Error %i allocating memory for BMP\n", 3);
    return code_of(ReadStatus::not_read);
  }
  return 0;
}

// Rows are taken by position only where nothing can go differently from the read
// front to back: plain packed rows (no bit fields, no run-length data), a palette
// that holds every index the depth can give (so that no pixel lies beyond it), no
// colour profile still to come after the pixels, and a regular file that holds
// every row with its padding (so that no row can turn out short). Everything else,
// and every pipe or FIFO, is read whole.
bool BmpDecoder::rows_at_hand(ByteSource& bytes) const {
  const image_info_str& info = layout_->info;
  if (info.storage != Storage::packed || info.profile_size != 0) return false;
  if (info.bits_per_pixel != 24 &&
      (info.bits_per_pixel > 8 || image_color_map.map_size < (1 << info.bits_per_pixel)))
    return false;
  if (!fits_int32(info.x_size, info.y_size, info.color_img)) return false;
  if (bytes.file() == nullptr) return false;
  struct stat status{};
  if (fstat(fileno(bytes.file()), &status) != 0 || !S_ISREG(status.st_mode)) return false;
  return status.st_size >= info.pixels_at &&
         (status.st_size - info.pixels_at) / stride_ >= info.y_size;
}

int BmpDecoder::width() const { return layout_->info.x_size; }
int BmpDecoder::height() const { return layout_->info.y_size; }
int BmpDecoder::components() const { return layout_->info.color_img; }

// The rows are read by position in chunks of whole file rows, in the order the
// record wants them: from the file's end backwards for a bottom-up picture.
bool BmpDecoder::load_chunk_for(int row) {
  const image_info_str& info = layout_->info;
  constexpr std::int64_t chunk_bytes = 256 << 10;
  const std::int64_t rows_left = info.y_size - row;
  const std::int64_t count = std::min(rows_left, std::max<std::int64_t>(1, chunk_bytes / stride_));
  const std::int64_t first_file_row = info.bottom_up != 0 ? info.y_size - row - count : row;
  chunk_.resize(static_cast<std::size_t>(count * stride_));
  const int fd = fileno(BMP_input_file->file());
  std::int64_t offset = info.pixels_at + first_file_row * stride_;
  std::size_t done = 0;
  while (done < chunk_.size()) {
    const ssize_t got = pread(fd, chunk_.data() + done, chunk_.size() - done, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // the file shrank or cannot be read: as a short file
    done += static_cast<std::size_t>(got);
    offset += got;
  }
  chunk_first_ = row;
  chunk_rows_ = static_cast<int>(count);
  return true;
}

bool BmpDecoder::read_rows(unsigned char* const* rows, int count) {
  if (failed_) return false;
  const image_info_str& info = layout_->info;
  const std::int64_t width = info.x_size;
  const int depth = info.bits_per_pixel;
  const PutPacked put = put_for_depth(depth);
  const std::int64_t packed = packed_row_bytes(width, depth);
  for (int k = 0; k < count; ++k) {
    if (next_row_ >= info.y_size) return fail_short();
    if (next_row_ >= chunk_first_ + chunk_rows_ && !load_chunk_for(next_row_)) return fail_short();
    const int in_chunk = next_row_ - chunk_first_;
    const int file_index = info.bottom_up != 0 ? chunk_rows_ - 1 - in_chunk : in_chunk;
    const unsigned char* bytes = chunk_.data() + static_cast<std::size_t>(file_index) * stride_;
    unsigned char* out = rows[k];
    put(bytes, static_cast<std::size_t>(packed), 0, width, info.color_img, out);
    if (depth <= 8) {
      if (!layout_->colours) layout_->colours.emplace(image_color_map);
      unmap_pixels(out, width, info.color_img, image_color_map, *layout_->colours);
    }
    ++next_row_;
  }
  return true;
}

bool BmpDecoder::fail_short() {
  failed_ = true;
  try {
    bmp_fatal(short_file);
  } catch (const ReadAbort&) {
    console_out("Error - exiting from ReadBMP\n");
  }
  return false;
}

bool BmpDecoder::fail(const char* /*text*/) {
  // What the reader says when its block cannot be made.
  failed_ = true;
  console_out("Error %i allocating memory for BMP\n", 3);
  if (!failure_noted()) note_failure("%s", read_status_text(code_of(ReadStatus::not_read)));
  return false;
}

bool BmpDecoder::finish() { return !failed_; }

int BmpDecoder::read_picture(image_strct* img_data) {
  image_info_str& BMP_info = layout_->info;
  const char* filename = filename_;
  std::optional<RowsInReadingOrder> rows;
  try {
    const int code = create_picture_buffer(filename, img_data, BMP_info.x_size, BMP_info.y_size,
                                           BMP_info.color_img, BlockFill::row_by_row);
    if (code != 0) {
      console_out("Error %i allocating memory for BMP\n", code);
      return code_of(ReadStatus::not_read);
    }

    if (BMP_info.storage == Storage::rle8 || BMP_info.storage == Storage::rle4) {
      std::memset(img_data->data, 0,
                  static_cast<std::size_t>(img_data->x_size) * static_cast<std::size_t>(img_data->y_size) *
                      static_cast<std::size_t>(img_data->num_components));
      const RleEnd end = read_rle_picture(img_data, BMP_info.storage == Storage::rle4);
      if (end.cut_short)
        warn_made_up(filename, "the file ends inside its run-length data; the pixels they do not "
                               "reach take colour 0");
      read_profile_from(BMP_info.pixels_at + end.taken, BMP_info);
    } else {
      std::optional<FieldRows> field_rows;
      if (BMP_info.storage == Storage::fields) field_rows.emplace(BMP_info, *img_data);
      // Bottom-up files give the last record row first.
      rows.emplace(*img_data, BMP_info.bottom_up != 0);
      for (int n = 0; n < rows->count(); ++n) {
        unsigned char* data_buffer = rows->begin_row(n);
        if (field_rows) {
          field_rows->read_row(n, data_buffer);
          continue;
        }
        get_packed_row(img_data, BMP_info.bits_per_pixel, data_buffer);
      }
      read_profile_from(BMP_info.pixels_at + stride_ * BMP_info.y_size, BMP_info);
    }

    if (BMP_info.bits_per_pixel <= 8) {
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
