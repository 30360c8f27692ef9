// One-page Encapsulated PostScript output with a run-length encoded image.
#pragma once

#include "image/image_types.h"

int write_ps(image_strct* img_data, const char* file_name);
