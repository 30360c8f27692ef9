// The JPEG bridge: JPEG decoding into a record and JPEG encoding from one,
// through libjpeg. (read_JPEG_file, which sends every kind of picture to its
// reader, is in io/read_picture.h.)
#pragma once

#include <cstdio>

#include "image/image_types.h"

// Decodes the JPEG on the open stream (positioned at its start) into img_data.
// 0 when the record holds the picture, 3 after a fatal error of the library
// (printed on standard error, with a line of our own for a picture beyond the
// pixel budget or the library's memory limit).
int read_jpeg_stream(std::FILE* infile, const char* filename, image_strct* img_data);

// 0 written, 1 null record, 2 cannot create the file, 3 no pixels (a record
// without rows or columns, or wider or taller than the 65500 pixels a JPEG can
// hold, is refused before the file is created), 4 the file
// could not be completed (its final flush or close failed; the file is removed).
int write_JPEG_file(const char* filename, image_strct* img_data);
