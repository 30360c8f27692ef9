// The TIFF reader, on libtiff: the first page (first directory), as libtiff's RGBA
// interface lays it out top row first (strips and tiles, every compression and depth
// it reads, YCbCr, CMYK, CIELab and palette pages, its Orientation tag); gray pages
// keep one component, palette pages go through the shared colour map.
#pragma once

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/library_reader.h"

// 0 read; 3 libtiff refused the page, reported an error reading it, or no block
// could be made (said on standard error, naming the fault).
int read_TIFF_source(ByteSource& source, const char* filename, image_strct* img_data);
// The same up to the delivery: the decoded picture, owning its pixels, for the row
// paths or deliver_picture. 0, or the refusal read_TIFF_source returns (said).
int decode_TIFF_picture(ByteSource& source, const char* filename, LibraryPicture& picture);
