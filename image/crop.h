// Cropping given borders, and trimming blank borders.
#pragma once

#include "image/image_types.h"

int crop_image(image_strct* image_buffer, int left_x_crop, int right_x_crop, int top_y_crop,
               int bot_y_crop);
int crop_blank_boarders(image_strct* image_buffer, int crop_trigger);
