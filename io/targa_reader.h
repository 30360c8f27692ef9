// The TARGA picture reader.
#pragma once

#include "image/image_types.h"

int read_TARGA_file(const char* filename, image_strct* img_data);
