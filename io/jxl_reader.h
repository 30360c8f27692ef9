// The JPEG XL reader, on libjxl: the first frame as libjxl composites it, its
// orientation applied (libjxl's default), 8-bit samples as libjxl delivers them; a
// gray picture keeps one component.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"

// 0 read; 3 the library refused the file or no block could be made (said on
// standard error, naming the fault).
int read_JXL_source(ByteSource& source, const char* filename, image_strct* img_data);
