/*
 * Tells a Targa from its first 18 bytes in memory or from the last 18 bytes of the open file. The
 * header test narrows from the JPEG marker through map, type and depth to the picture's size, and
 * the footer test compares the tail byte for byte. Neither keeps state or needs the other called
 * first.
 */
#include "io/targa_detect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>

bool is_targa_header(const std::uint8_t* bytes, std::size_t n) {
  if (n < targa_header_size) return false;
  if (starts_a_jpeg(bytes)) return false;
  const unsigned cmaptype = bytes[1], image_type = bytes[2], map_bits = bytes[7];
  // Little-endian pairs: bytes 0x80 0x02 give 0x280, a width of 640.
  const unsigned width = bytes[12] | bytes[13] << 8, height = bytes[14] | bytes[15] << 8;
  const unsigned depth = bytes[16];
  if (cmaptype > 1) return false;
  if (cmaptype == 1 && map_bits != 15 && map_bits != 16 && map_bits != 24 && map_bits != 32)
    return false;
  bool depth_allowed = false;
  switch (image_type) {
    case 1:
    case 9:  // colour-mapped: an index of 8 or 16 bits
    case 3:
    case 11:  // gray, with or without an alpha byte
      depth_allowed = depth == 8 || depth == 16;
      break;
    case 2:
    case 10:  // true colour
      depth_allowed = depth == 15 || depth == 16 || depth == 24 || depth == 32;
      break;
    default: return false;
  }
  return depth_allowed && width > 0 && height > 0;
}

bool ends_with_targa_footer(std::FILE* file) {
  static constexpr char footer[] = "TRUEVISION-XFILE.";  // and its zero byte: 18 bytes
  static_assert(sizeof footer == 18);
  const int fd = fileno(file);
  struct stat st {};
  // Under 18 bytes, the offset st_size - 18 would be negative.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 18) return false;
  std::array<char, 18> tail{};
  if (pread(fd, tail.data(), tail.size(), st.st_size - 18) != 18) return false;
  return std::memcmp(tail.data(), footer, sizeof footer) == 0;
}
