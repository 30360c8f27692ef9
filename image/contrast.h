// Contrast stretch between two histogram breaks (percent of the samples).
#pragma once

#include "image/image_types.h"

int contrast_correct(image_strct* image_in, float break_low, float break_high);
