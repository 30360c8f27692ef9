// The HEIF reader (HEIC and AVIF pictures), on libheif with its HEVC and AV1
// decoders: the primary image with its transformations (rotation, mirroring, clean
// aperture) applied, as libheif applies them by default.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/library_reader.h"

// 0 read; 3 the library refused the file or no block could be made (said on
// standard error, naming the fault).
int read_HEIF_source(ByteSource& source, const char* filename, image_strct* img_data);
// The same up to the delivery: the decoded picture, owning its pixels, for the row
// paths or deliver_picture. 0, or the refusal read_HEIF_source returns (said).
int decode_HEIF_picture(ByteSource& source, const char* filename, LibraryPicture& picture);
