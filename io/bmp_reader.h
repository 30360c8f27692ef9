// The BMP picture reader.
#pragma once

#include "base/image_types.h"

int read_BMP_file(const char* filename, image_strct* img_data);
