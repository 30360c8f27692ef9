// Quarter, half and three-quarter turns (clockwise).
#pragma once

#include "image/image_types.h"

int rotate_image(image_strct* image_buffer, int rotation_angle);
