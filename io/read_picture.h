// Reading any picture: the file is opened once, its kind is decided by a full
// signature or its first byte, and the same open file goes to that kind's reader.
#pragma once

#include "base/byte_source.h"
#include "base/read_status.h"
#include "base/image_types.h"
#include "io/library_reader.h"

// Looks at the first bytes without taking them and returns an all_image_types
// value (printing the kind's line when debugging): a full signature first (PNG),
// then the first byte. IMAGE_ERROR for an empty file.
int identify_file_type(ByteSource& bytes);

// Reads a picture of that kind from its bytes, at their start, into img_data:
// JPEG through the JPEG bridge, PNG, GIF, BMP and Targa through their readers. 0 when
// the record holds the picture; the other results are ReadStatus values or the
// reader's own.
int read_picture(ByteSource& bytes, int kind, const char* filename, image_strct* img_data);

// Whether the kind is read through a format library (WebP, HEIF, TIFF, JPEG XL),
// which can hand its decoded picture over as it is, rows for the row paths.
bool is_library_kind(int kind);
// Such a picture decoded, owning its pixels, as its reader decodes it before the
// delivery into a record: 0, or the reader's refusal (said).
int decode_library_picture(ByteSource& bytes, int kind, const char* filename, LibraryPicture& picture);

// Opens the file ("can't open" and 2 when it cannot be), identifies it by its
// first bytes and reads it with read_picture.
int read_JPEG_file(const char* filename, image_strct* img_data);

// The code for a file of the PPM kind, which has no reader.
constexpr int ppm_not_supported = code_of(ReadStatus::ppm_kind);
