// The JPEG XL reader, on libjxl: the first frame as libjxl composites it, its
// orientation applied (libjxl's default), 8-bit samples as libjxl delivers them; a
// gray picture keeps one component.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/library_reader.h"

// 0 read; 3 the library refused the file or no block could be made (said on
// standard error, naming the fault).
int read_JXL_source(ByteSource& source, const char* filename, image_strct* img_data);
// The same up to the delivery: the decoded picture, owning its pixels, for the row
// paths or deliver_picture. 0, or the refusal read_JXL_source returns (said).
int decode_JXL_picture(ByteSource& source, const char* filename, LibraryPicture& picture);
