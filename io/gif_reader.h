// The GIF picture reader.
#pragma once

#include "image/image_types.h"

int read_GIF_file(const char* filename, image_strct* img_data);
