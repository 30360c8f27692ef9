// Builds Targa files byte by byte for tests: the 18-byte header, colour-map
// entries and run-length packets.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tests/support/bytes.h"

struct TargaHeader {
  unsigned idlen = 0;
  unsigned cmaptype = 0;
  unsigned subtype = 2;  // 1 mapped, 2 RGB, 3 gray; +8 run-length encoded
  unsigned first_map_index = 0;
  unsigned maplen = 0;
  unsigned map_bits = 0;
  unsigned width = 2;
  unsigned height = 2;
  unsigned bits = 24;
  unsigned flags = 0x20;  // bit 5: top row first
};

inline Bytes targa_header(const TargaHeader& h) {
  Bytes b;
  b.u8(h.idlen).u8(h.cmaptype).u8(h.subtype);
  b.le16(h.first_map_index).le16(h.maplen).u8(h.map_bits);
  b.le16(0).le16(0).le16(h.width).le16(h.height);  // the origin is not used
  b.u8(h.bits).u8(h.flags);
  return b;
}

// A colour-map entry or a 24-bit pixel is stored blue, green, red.
inline Bytes& bgr(Bytes& b, unsigned r, unsigned g, unsigned bl) { return b.u8(bl).u8(g).u8(r); }

// A run packet: `count` (1..128) copies of the one pixel that follows.
inline Bytes& rle_run(Bytes& b, unsigned count, std::initializer_list<unsigned> pixel) {
  b.u8(0x80 | (count - 1));
  for (unsigned v : pixel) b.u8(v);
  return b;
}

// A literal packet header: `count` (1..128) pixels follow, stored as they are.
inline Bytes& rle_literal(Bytes& b, unsigned count) { return b.u8(count - 1); }
