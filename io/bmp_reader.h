// The BMP picture reader.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"

// 0 read; 3 cannot open or no memory; 5 abandoned mid-read; 999 refused header.
int read_BMP_file(const char* filename, image_strct* img_data);
// The same on a picture already open, read from its first byte (the dispatch's
// way in); filename names it in messages.
int read_BMP_source(ByteSource& bytes, const char* filename, image_strct* img_data);
