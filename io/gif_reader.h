// The GIF picture reader: the first image of an 87a or 89a file.
#pragma once

#include "base/image_types.h"

// 0 read; 3 cannot open or no memory; 5 abandoned mid-read; 999 unusable header.
int read_GIF_file(const char* filename, image_strct* img_data);

// For tests: when set, the decoder's tables cannot be obtained, as if the
// heap were exhausted (the read then fails with 3, like a failed pixel block).
extern bool gif_tables_unavailable;
