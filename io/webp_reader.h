// The WebP picture reader, on libwebp: lossy and lossless, with and without alpha,
// and the first frame of an animation as it paints a transparent canvas.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/library_reader.h"

// 0 read; 3 the library refused the file or no block could be made (said on
// standard error, naming the fault).
int read_WEBP_source(ByteSource& source, const char* filename, image_strct* img_data);
// The same up to the delivery: the decoded picture, owning its pixels, for the row
// paths or deliver_picture. 0, or the refusal read_WEBP_source returns (said).
int decode_WEBP_picture(ByteSource& source, const char* filename, LibraryPicture& picture);
