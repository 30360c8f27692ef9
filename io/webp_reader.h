// The WebP picture reader, on libwebp: lossy and lossless, with and without alpha,
// and the first frame of an animation as it paints a transparent canvas.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"

// 0 read; 3 the library refused the file or no block could be made (said on
// standard error, naming the fault).
int read_WEBP_source(ByteSource& source, const char* filename, image_strct* img_data);
