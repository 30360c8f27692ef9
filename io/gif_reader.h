// The GIF picture reader: the first image of an 87a or 89a file.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"

// 0 read; 3 cannot open or no memory; 5 abandoned mid-read; 999 unusable header.
int read_GIF_file(const char* filename, image_strct* img_data);
// The same on a picture already open, read from its first byte (the dispatch's
// way in); filename names it in messages. Never 3 for the file itself.
int read_GIF_source(ByteSource& bytes, const char* filename, image_strct* img_data);

// For tests: when set, the decoder's tables cannot be obtained, as if the
// heap were exhausted (the read then fails with 3, like a failed pixel block).
extern bool gif_tables_unavailable;
