// The JPEG bridge: format identification, JPEG decoding into a record and
// JPEG encoding from one, through libjpeg.
#pragma once

#include <cstdio>

#include "image/image_types.h"

// Reads the first byte, pushes it back, and returns an all_image_types value.
int identify_file_type(std::FILE* inp_file);

// Identifies the file by its first byte and reads it into img_data: JPEG here,
// GIF, BMP and Targa through their readers. 0 when the record holds the picture.
int read_JPEG_file(const char* filename, image_strct* img_data);

// The code for a file of the PPM kind, which has no reader.
constexpr int ppm_not_supported = 998;

// 0 written, 1 null record, 2 cannot create the file, 3 no pixels (a record
// without rows or columns, or wider or taller than the 65500 pixels a JPEG can
// hold, is refused before the file is created), 4 the file
// could not be completed (its final flush or close failed; the file is removed).
int write_JPEG_file(const char* filename, image_strct* img_data);
