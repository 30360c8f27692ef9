// Quarter, half and three-quarter turns (clockwise).
#pragma once

#include "base/image_types.h"

// rotation_angle is rotate_90, rotate_180 or rotate_270; any other value does nothing.
// 0 done or nothing to do, 1 null record, 2 no pixels, 3 no memory.
int rotate_image(image_strct* image_buffer, int rotation_angle);
