// Builds small BMP files byte by byte for the reader's tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/bytes.h"

struct BmpRgb {
  std::uint8_t r, g, b;
};

struct BmpPicture {
  // 12 writes the OS/2 layout, anything else the Windows layout, zero-filled or cut
  // to that size (so 16 gives the short OS/2 2.x header, 108 and 124 V4 and V5).
  int header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: rows given top row first
  int depth = 24;
  int planes = 1;
  std::uint32_t compression = 0;
  std::int32_t clr_used = 0;  // Windows layout only
  std::vector<BmpRgb> table;  // written as blue, green, red (and a 0 in the Windows layout)
  // Masks written in the header from byte 40 on (as far as the header reaches), and
  // masks written after the header, before the table (a 40-byte header's bit fields).
  std::vector<std::uint32_t> header_masks;
  std::vector<std::uint32_t> masks_after;
  // Packed pixel bytes of each row in file order, without padding: the builder pads
  // every row to a multiple of 4 bytes with 0xEE, a value no test expects to see.
  std::vector<std::vector<std::uint8_t>> rows;
  // Pixel bytes written as they stand, without row padding (run-length data);
  // when given, `rows` is not used.
  std::optional<std::vector<std::uint8_t>> raw_pixels;
  std::size_t gap = 0;                 // bytes of 0xDD between the table and the pixels
  std::optional<std::int32_t> offset;  // bfOffBits; by default where the pixels start
};

inline Bytes bmp_bytes(const BmpPicture& p) {
  const bool os2 = p.header_size == 12;
  Bytes info;
  if (os2) {
    info.le32(12).le16(static_cast<unsigned>(p.width)).le16(static_cast<unsigned>(p.height));
    info.le16(static_cast<unsigned>(p.planes)).le16(static_cast<unsigned>(p.depth));
  } else {
    info.le32(static_cast<std::uint32_t>(p.header_size));
    info.le32(static_cast<std::uint32_t>(p.width)).le32(static_cast<std::uint32_t>(p.height));
    info.le16(static_cast<unsigned>(p.planes)).le16(static_cast<unsigned>(p.depth));
    info.le32(p.compression).le32(0).le32(2835).le32(2835);
    info.le32(static_cast<std::uint32_t>(p.clr_used)).le32(0);
    for (const std::uint32_t m : p.header_masks) info.le32(m);
    std::vector<std::uint8_t>& v = info.vec();
    v.resize(static_cast<std::size_t>(std::max(p.header_size, 4)), 0);
  }
  for (const std::uint32_t m : p.masks_after) info.le32(m);
  Bytes table;
  for (const BmpRgb& c : p.table) {
    table.u8(c.b).u8(c.g).u8(c.r);
    if (!os2) table.u8(0);
  }
  Bytes pixels;
  if (p.raw_pixels) pixels.append(*p.raw_pixels);
  for (const auto& row : p.raw_pixels ? std::vector<std::vector<std::uint8_t>>{} : p.rows) {
    pixels.append(row);
    pixels.repeat(0xEE, (4 - row.size() % 4) % 4);
  }
  const std::size_t start = 14 + info.size() + table.size() + p.gap;
  Bytes file;
  file.u8('B').u8('M').le32(static_cast<std::uint32_t>(start + pixels.size())).le32(0);
  file.le32(static_cast<std::uint32_t>(p.offset.value_or(static_cast<std::int32_t>(start))));
  file.append(info.vec()).append(table.vec()).repeat(0xDD, p.gap).append(pixels.vec());
  return file;
}
