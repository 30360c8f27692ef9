// Centre-weighted smoothing over a box around every inner sample.
#pragma once

#include "image/image_types.h"

// 0 smoothed (or declined because the neighbour weight is 0), 1 null record,
// 2 no new block (an empty picture ends here too).
int smooth_image(image_strct* image_buffer, int center_weight, int box_size);
