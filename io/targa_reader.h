// The TARGA picture reader: colour-mapped, true-colour and grayscale pictures,
// raw or run-length encoded, with 8, 15, 16, 24 or 32 bits per pixel.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"

// 0 read; 3 the file cannot be opened or the pixel block cannot be made;
// 5 the read was abandoned part way; 999 the header is refused.
int read_TARGA_file(const char* filename, image_strct* img_data);
// The same on a picture already open, read from its first byte (the dispatch's
// way in); filename names it in messages.
int read_TARGA_source(ByteSource& bytes, const char* filename, image_strct* img_data);
