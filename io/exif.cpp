/*
 * Finds the Orientation value in an EXIF block, then reads it, rewrites it as 1 or records it in
 * picture_metadata. One search yields the value's byte offset, and both the reader and the
 * rewriter go through it, so they accept exactly the same blocks. Each then takes the byte order
 * from the first byte after the six-byte header, which the search has already proved to be 'I' or
 * 'M'.
 */
#include "io/exif.h"

#include <cstring>

#include "base/console.h"
#include "base/metadata.h"

namespace {

constexpr std::uint8_t exif_id[6] = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::uint16_t orientation_tag = 0x0112;
constexpr std::uint16_t short_type = 3;

// The TIFF structure inside the block, in its own byte order.
struct TiffView {
  const std::uint8_t* data;
  std::size_t size;
  bool big_endian;

  // No bounds check here: the caller must have shown that at + 1 lies inside size.
  std::uint32_t u16(std::size_t at) const {
    const std::uint32_t a = data[at], b = data[at + 1];
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  }
  // hi is the half that comes first in the block, so in little-endian order it is the low one: 08
  // 00 00 00 gives hi 8, lo 0 and the result 8.
  std::uint32_t u32(std::size_t at) const {
    const std::uint32_t hi = u16(at), lo = u16(at + 2);
    return big_endian ? (hi << 16 | lo) : (lo << 16 | hi);
  }
};

// The offset within the block of the orientation entry's value, or 0 when there is
// no valid entry (0 can never be that offset: the EXIF header comes first).
std::size_t orientation_value_at(const std::uint8_t* block, std::size_t size) {
  // At least 14 bytes: the six of the header and the eight of the TIFF header, so the fixed reads
  // below, up to u32(4), stay inside.
  if (block == nullptr || size < sizeof exif_id + 8 ||
      std::memcmp(block, exif_id, sizeof exif_id) != 0)
    return 0;
  TiffView tiff{block + sizeof exif_id, size - sizeof exif_id, false};
  if (tiff.data[0] == 'I' && tiff.data[1] == 'I')
    tiff.big_endian = false;
  else if (tiff.data[0] == 'M' && tiff.data[1] == 'M')
    tiff.big_endian = true;
  else
    return 0;
  if (tiff.u16(2) != 42) return 0;
  // Held in 64 bits so that the sums with 12 * entries cannot wrap where size_t has 32.
  const std::uint64_t ifd = tiff.u32(4);
  if (ifd < 8 || ifd + 2 > tiff.size) return 0;
  const std::uint64_t entries = tiff.u16(static_cast<std::size_t>(ifd));
  // The whole directory must lie inside the block, not only the entry looked for.
  if (ifd + 2 + 12 * entries > tiff.size) return 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto entry = static_cast<std::size_t>(ifd + 2 + 12 * i);
    if (tiff.u16(entry) != orientation_tag) continue;
    // The first entry with the tag decides; a wrong type or count ends the search.
    if (tiff.u16(entry + 2) != short_type || tiff.u32(entry + 4) != 1) return 0;
    const std::uint32_t value = tiff.u16(entry + 8);
    if (value < 1 || value > 8) return 0;
    // With the directory at 8, its first entry is at 10 and the value at 18, which is 24 in the
    // block.
    return sizeof exif_id + entry + 8;
  }
  return 0;
}

}  // namespace

int exif_orientation(const std::uint8_t* block, std::size_t size) {
  const std::size_t at = orientation_value_at(block, size);
  if (at == 0) return 0;
  const bool big_endian = block[sizeof exif_id] == 'M';
  return big_endian ? block[at] << 8 | block[at + 1] : block[at + 1] << 8 | block[at];
}

bool set_exif_orientation_upright(std::vector<std::uint8_t>& block) {
  const std::size_t at = orientation_value_at(block.data(), block.size());
  if (at == 0) return false;
  const bool big_endian = block[sizeof exif_id] == 'M';
  // The two bytes are overwritten in place, so no offset in the block moves.
  block[at] = big_endian ? 0 : 1;
  block[at + 1] = big_endian ? 1 : 0;
  return true;
}

void take_exif_orientation(const std::uint8_t* data, std::size_t size, const char* filename) {
  int orientation = 0;
  if (size >= sizeof exif_id && std::memcmp(data, exif_id, sizeof exif_id) == 0) {
    orientation = exif_orientation(data, size);
  } else if (data != nullptr && size > 0) {
    std::vector<std::uint8_t> block(exif_id, exif_id + sizeof exif_id);
    block.insert(block.end(), data, data + size);
    orientation = exif_orientation(block.data(), block.size());
  }
  // Written on every call, so a picture without an orientation replaces an earlier one's with 0.
  picture_metadata.exif_orientation = orientation;
  if (orientation >= 2 && !auto_orient)
    console_error("pelmora: %s: its EXIF orientation (%d, %s) is not applied; --auto-orient"
                  " applies it\n", filename, orientation, orientation_words(orientation));
}

const char* orientation_words(int orientation) {
  switch (orientation) {
    case 2: return "mirrored left to right";
    case 3: return "turned 180 degrees";
    case 4: return "mirrored top to bottom";
    case 5: return "mirrored along the diagonal from the top left";
    case 6: return "turned 90 degrees clockwise";
    case 7: return "mirrored along the diagonal from the top right";
    case 8: return "turned 90 degrees counter-clockwise";
    default: return "as stored";
  }
}
