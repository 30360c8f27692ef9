// Small PNG files built in the tests: samples in, chunks with their CRCs out, with
// ways to damage them (a wrong CRC, a cut, chunks left out or added).
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct PngPicture {
  unsigned width = 1, height = 1;
  unsigned depth = 8;
  unsigned color_type = 0;  // 0 gray, 2 RGB, 3 palette, 4 gray + alpha, 6 RGBA
  bool interlaced = false;
  std::vector<unsigned> samples = {};  // width x height x channels, each at `depth` bits
  std::vector<std::uint8_t> plte = {};  // R, G, B per entry
  std::vector<std::uint8_t> trns = {};  // the tRNS chunk's data, as stored
};

inline unsigned png_channels(unsigned color_type) {
  switch (color_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

struct PngChunk {
  std::string type;
  std::vector<std::uint8_t> data;
  bool bad_crc = false;
};

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline std::vector<std::uint8_t> png_ihdr(const PngPicture& p) {
  std::vector<std::uint8_t> d;
  put_be32(d, p.width);
  put_be32(d, p.height);
  d.push_back(static_cast<std::uint8_t>(p.depth));
  d.push_back(static_cast<std::uint8_t>(p.color_type));
  d.push_back(0);
  d.push_back(0);
  d.push_back(p.interlaced ? 1 : 0);
  return d;
}

// The filtered scanlines (filter 0) of the pixels at x0, x0 + dx ... of rows
// y0, y0 + dy ...: the whole picture, or one Adam7 pass.
inline void png_scanlines(const PngPicture& p, unsigned x0, unsigned y0, unsigned dx, unsigned dy,
                          std::vector<std::uint8_t>& out) {
  const unsigned ch = png_channels(p.color_type);
  if (x0 >= p.width) return;
  for (unsigned y = y0; y < p.height; y += dy) {
    out.push_back(0);
    unsigned bits = 0, acc = 0;
    for (unsigned x = x0; x < p.width; x += dx)
      for (unsigned c = 0; c < ch; ++c) {
        const unsigned v = p.samples[(static_cast<std::size_t>(y) * p.width + x) * ch + c];
        if (p.depth == 16) {
          out.push_back(static_cast<std::uint8_t>(v >> 8));
          out.push_back(static_cast<std::uint8_t>(v));
        } else if (p.depth == 8) {
          out.push_back(static_cast<std::uint8_t>(v));
        } else {
          acc = acc << p.depth | v;
          bits += p.depth;
          if (bits == 8) {
            out.push_back(static_cast<std::uint8_t>(acc));
            acc = bits = 0;
          }
        }
      }
    if (bits > 0) out.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
  }
}

inline std::vector<std::uint8_t> png_raw_data(const PngPicture& p) {
  std::vector<std::uint8_t> raw;
  if (!p.interlaced) {
    png_scanlines(p, 0, 0, 1, 1, raw);
    return raw;
  }
  static constexpr unsigned pass[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  for (const auto& q : pass) png_scanlines(p, q[0], q[1], q[2], q[3], raw);
  return raw;
}

inline std::vector<std::uint8_t> zlib_compress(const std::vector<std::uint8_t>& raw, int level = 6) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> out(size);
  compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
  out.resize(size);
  return out;
}

// The chunks of a plain file: IHDR, PLTE and tRNS when given, the image data in
// IDAT chunks of at most idat_size bytes, IEND.
inline std::vector<PngChunk> png_chunks(const PngPicture& p, std::size_t idat_size = 1 << 20) {
  std::vector<PngChunk> chunks{{"IHDR", png_ihdr(p)}};
  if (!p.plte.empty()) chunks.push_back({"PLTE", p.plte});
  if (!p.trns.empty()) chunks.push_back({"tRNS", p.trns});
  const std::vector<std::uint8_t> z = zlib_compress(png_raw_data(p));
  for (std::size_t at = 0; at < z.size(); at += idat_size)
    chunks.push_back({"IDAT", std::vector<std::uint8_t>(z.begin() + static_cast<std::ptrdiff_t>(at),
                                                        z.begin() + static_cast<std::ptrdiff_t>(std::min(z.size(), at + idat_size)))});
  chunks.push_back({"IEND", {}});
  return chunks;
}

inline std::vector<std::uint8_t> png_file(const std::vector<PngChunk>& chunks) {
  std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const PngChunk& c : chunks) {
    put_be32(out, static_cast<std::uint32_t>(c.data.size()));
    const std::size_t type_at = out.size();
    out.insert(out.end(), c.type.begin(), c.type.end());
    out.insert(out.end(), c.data.begin(), c.data.end());
    uLong crc = crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at));
    if (c.bad_crc) crc ^= 1;
    put_be32(out, static_cast<std::uint32_t>(crc));
  }
  return out;
}

inline std::vector<std::uint8_t> png_file(const PngPicture& p) { return png_file(png_chunks(p)); }
