// A small GIF writer for test fixtures and benchmarks: a variable-width LZW
// encoder with the knobs the decoder's corner cases need, and a byte-level
// file builder. Header-only so that benchmarks can use it as well.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/bytes.h"

namespace gif {

struct Rgb {
  std::uint8_t r, g, b;
};

struct LzwOptions {
  bool leading_clear = true;            // start the data with a clear code
  std::set<std::size_t> clear_before;   // pixel positions where a clear code is sent first
  bool clear_when_full = false;         // send a clear code when the table holds 4096 codes
  bool end_code = true;                 // finish with the end code
};

// Packs codes least significant bit first.
class BitWriter {
 public:
  void put(unsigned code, int width) {
    acc_ |= static_cast<std::uint64_t>(code) << fill_;
    fill_ += width;
    while (fill_ >= 8) {
      out_.push_back(static_cast<std::uint8_t>(acc_ & 0xFF));
      acc_ >>= 8;
      fill_ -= 8;
    }
  }
  std::vector<std::uint8_t> finish() {
    if (fill_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ & 0xFF));
    acc_ = 0;
    fill_ = 0;
    return std::move(out_);
  }

 private:
  std::uint64_t acc_ = 0;
  int fill_ = 0;
  std::vector<std::uint8_t> out_;
};

// The raw code stream (not yet cut into sub-blocks) of `pixels`, whose values
// must be below 1 << min_code_size. The width of each code follows the
// decoder: it is the bit length of the decoder's next free table slot, which
// trails the encoder's by one, up to 12 bits.
inline std::vector<std::uint8_t> lzw_encode(const std::vector<unsigned>& pixels, int min_code_size,
                                            const LzwOptions& options = {}) {
  const unsigned clear = 1u << min_code_size;
  const unsigned end = clear + 1;
  BitWriter bits;
  std::map<std::pair<unsigned, unsigned>, unsigned> table;
  unsigned next_code = clear + 2;
  std::size_t sent = 0;  // codes sent since the last clear
  auto width = [&] {
    unsigned slot = sent == 0 ? clear + 2 : std::min<unsigned>(clear + 1 + static_cast<unsigned>(sent), 4096);
    int w = 0;
    while ((1u << w) <= slot) ++w;
    return std::min(w, 12);
  };
  auto send = [&](unsigned code) {
    bits.put(code, width());
    ++sent;
  };
  auto clear_table = [&] {
    bits.put(clear, width());
    table.clear();
    next_code = clear + 2;
    sent = 0;
  };
  if (options.leading_clear) clear_table();
  bool have_prefix = false;
  unsigned prefix = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (options.clear_before.count(i) != 0 && have_prefix) {
      send(prefix);
      clear_table();
      have_prefix = false;
    }
    const unsigned k = pixels[i];
    if (!have_prefix) {
      prefix = k;
      have_prefix = true;
      continue;
    }
    const auto found = table.find({prefix, k});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    send(prefix);
    if (next_code < 4096) {
      table[{prefix, k}] = next_code++;
    } else if (options.clear_when_full) {
      clear_table();
    }
    prefix = k;
  }
  if (have_prefix) send(prefix);
  if (options.end_code) bits.put(end, width());
  return bits.finish();
}

// Cuts data into sub-blocks of at most `block` bytes and adds the terminator.
inline std::vector<std::uint8_t> sub_blocks(const std::vector<std::uint8_t>& data,
                                            std::size_t block = 255, bool terminator = true) {
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < data.size(); at += block) {
    const std::size_t n = std::min(block, data.size() - at);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

// The rows of a width x height picture in the order an interlaced file stores them.
inline std::vector<unsigned> interlace(const std::vector<unsigned>& pixels, int width, int height) {
  std::vector<unsigned> out;
  const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass])
      out.insert(out.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * width,
                 pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
  return out;
}

// The bits n of a table of 2 << n entries that holds `colors`.
inline int table_bits(std::size_t colors) {
  int n = 0;
  while ((2u << n) < colors) ++n;
  return n;
}

// Appends a colour table padded with black to 2 << bits entries.
inline void put_table(Bytes& b, const std::vector<Rgb>& colors, int bits) {
  for (std::size_t i = 0; i < (2u << bits); ++i) {
    const Rgb c = i < colors.size() ? colors[i] : Rgb{0, 0, 0};
    b.u8(c.r).u8(c.g).u8(c.b);
  }
}

// A whole file, piece by piece; each field keeps its ordinary value unless a test changes it.
struct File {
  std::string version = "89a";
  int screen_width = -1, screen_height = -1;  // -1: the image's size
  std::vector<Rgb> global;                    // empty: no global table
  int global_bits = -1;                       // -1: the smallest table that holds `global`
  int screen_bits_without_table = 0;          // bits 0-2 of the screen flags when there is no table
  unsigned aspect = 0;
  std::vector<std::uint8_t> before_image;     // extensions or stray bytes after the tables
  int width = 1, height = 1;
  bool interlaced = false;
  std::vector<Rgb> local;                     // empty: no local table
  int local_bits = -1;
  int code_size = 8;
  std::vector<std::uint8_t> data;             // the sub-blocks, terminator included
  bool trailer = true;

  std::vector<std::uint8_t> bytes() const {
    Bytes b;
    b.text("GIF").text(version);
    b.le16(static_cast<unsigned>(screen_width < 0 ? width : screen_width));
    b.le16(static_cast<unsigned>(screen_height < 0 ? height : screen_height));
    const int gbits = global_bits >= 0 ? global_bits : table_bits(global.size());
    b.u8(global.empty() ? static_cast<unsigned>(screen_bits_without_table & 7)
                        : 0x80u | static_cast<unsigned>(gbits));
    b.u8(0).u8(aspect);
    if (!global.empty()) put_table(b, global, gbits);
    b.append(before_image);
    const int lbits = local_bits >= 0 ? local_bits : table_bits(local.size());
    b.u8(0x2C).le16(0).le16(0).le16(static_cast<unsigned>(width)).le16(static_cast<unsigned>(height));
    b.u8((local.empty() ? 0u : 0x80u | static_cast<unsigned>(lbits)) | (interlaced ? 0x40u : 0u));
    if (!local.empty()) put_table(b, local, lbits);
    b.u8(static_cast<unsigned>(code_size));
    b.append(data);
    if (trailer) b.u8(0x3B);
    return b.vec();
  }
};

// An extension block: introducer, label, the payload as sub-blocks, terminator.
inline std::vector<std::uint8_t> extension(unsigned label, const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> out{0x21, static_cast<std::uint8_t>(label)};
  const auto blocks = sub_blocks(payload);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// A picture with the given palette; its data are left empty unless `pixels`
// holds width x height indices.
inline File picture(int width, int height, const std::vector<unsigned>& pixels,
                    const std::vector<Rgb>& palette, int code_size = 8, bool interlaced = false,
                    const LzwOptions& options = {}) {
  File f;
  f.width = width;
  f.height = height;
  f.global = palette;
  f.code_size = code_size;
  f.interlaced = interlaced;
  if (pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    f.data = sub_blocks(lzw_encode(interlaced ? interlace(pixels, width, height) : pixels, code_size,
                                   options));
  return f;
}

}  // namespace gif
