// Telling a Targa file whose identification field is not empty from a JPEG. Such a
// file starts with the field's length, a byte the first-byte table takes for a
// JPEG; no JPEG starts with anything but FF D8, so a file that does not, and whose
// 18-byte header is a Targa header or which ends with the TGA 2.0 footer, is a Targa.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

inline constexpr std::size_t targa_header_size = 18;

// True for a JPEG's start-of-image marker, FF D8, in the first two bytes.
inline bool starts_a_jpeg(const std::uint8_t* bytes) { return bytes[0] == 0xFF && bytes[1] == 0xD8; }

// The first `n` bytes of a file (all 18 of the header are needed): true when they
// do not start FF D8 and are a Targa header: colour-map type 0 or 1; image type 1,
// 2, 3, 9, 10 or 11; map entries of 15, 16, 24 or 32 bits when there is a map; a
// pixel depth the image type allows; width and height above 0.
bool is_targa_header(const std::uint8_t* bytes, std::size_t n);

// True when `file` is a regular file whose last 18 bytes are "TRUEVISION-XFILE." and
// a zero byte. Read from the end without moving the stream; a pipe or a FIFO, whose
// end cannot be looked at before it is read, never has one.
bool ends_with_targa_footer(std::FILE* file);
