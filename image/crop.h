// Cropping given borders, and trimming blank borders.
#pragma once

#include "base/image_types.h"

// Removes columns at the left and right and rows at the top and bottom; a negative
// amount counts as 0. 0 done (also down to no rows or columns), 1 null record, 2 the
// columns do not fit, 3 the rows do not fit, 4 no memory; the record is unchanged
// unless the result is 0.
int crop_image(image_strct* image_buffer, int left_x_crop, int right_x_crop, int top_y_crop,
               int bot_y_crop);
// Crops, at each side, the lines on which at most crop_trigger percent of the samples
// differ from that side's corner sample. 1 null record, else 0 (a refused crop is silent).
// crop_result, when given, receives what crop_image returned (0 when it was not called).
int crop_blank_boarders(image_strct* image_buffer, int crop_trigger, int* crop_result = nullptr);
