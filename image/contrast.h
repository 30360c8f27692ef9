// Contrast stretch between two histogram breaks (percent of the samples).
#pragma once

#include "base/image_types.h"

// Stretches all samples, in place, so the lower break becomes 0 and the upper 255.
// A break_low below 0 counts as 3, a break_high above 100 as 98. 1 null record, else 0.
int contrast_correct(image_strct* image_in, float break_low, float break_high);
