// Rescaling by area averaging into a record created at the new size.
#pragma once

#include "image/image_types.h"

int scale_image(image_strct* image_in, image_strct* image_out, int proportional);
