// Cropping given borders, and trimming blank borders.
#pragma once

#include "base/image_types.h"

// What a crop of a x_size x y_size picture by the given amounts keeps, as crop_image
// decides it: result 0 with the first kept column and row and the kept size, or 2 (the
// columns do not fit) or 3 (the rows do not fit). A negative amount counts as 0.
struct CropGeometry {
  int result = 0;
  int left = 0, top = 0;
  int width = 0, height = 0;
};
CropGeometry crop_geometry(int x_size, int y_size, int num_components, int left_x_crop,
                           int right_x_crop, int top_y_crop, int bot_y_crop);

// Removes columns at the left and right and rows at the top and bottom, in place; a
// negative amount counts as 0. 0 done (also down to no rows or columns), 1 null
// record, 2 the columns do not fit, 3 the rows do not fit; the record is unchanged
// unless the result is 0. (4, no memory, cannot happen: the kept rows move within
// the block.)
int crop_image(image_strct* image_buffer, int left_x_crop, int right_x_crop, int top_y_crop,
               int bot_y_crop);
// Crops, at each side, the lines on which at most crop_trigger percent of the samples
// differ from that side's corner sample. 1 null record, else 0 (a refused crop is silent).
// crop_result, when given, receives what crop_image returned (0 when it was not called).
int crop_blank_boarders(image_strct* image_buffer, int crop_trigger, int* crop_result = nullptr);
