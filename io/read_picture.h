// Reading any picture: the kind is decided by the file's first byte, and the
// file goes to that kind's reader.
#pragma once

#include <cstdio>

#include "base/read_status.h"
#include "base/image_types.h"

// Reads the first byte, pushes it back, and returns an all_image_types value
// (printing the kind's line when debugging). IMAGE_ERROR for an empty file.
int identify_file_type(std::FILE* inp_file);

// Identifies the file by its first byte and reads it into img_data: JPEG
// through the JPEG bridge, GIF, BMP and Targa through their readers, each of
// which opens the file again by name. 0 when the record holds the picture; the
// other results are ReadStatus values or the reader's own.
int read_JPEG_file(const char* filename, image_strct* img_data);

// The code for a file of the PPM kind, which has no reader.
constexpr int ppm_not_supported = code_of(ReadStatus::ppm_kind);
