// Program-wide settings, changed by the command line and read by the stages.
#pragma once

#include "base/messages.h"

extern int center_weight;   // percent of the total weight on the centre sample
extern int box_size;        // side of the smoothing box
extern int left_boarder;    // crop amounts in pixels
extern int right_boarder;
extern int top_boarder;
extern int bottom_boarder;
extern int scale_factor;    // thousandths of the size; 1000 means no scaling
extern int gray_scale;      // flag: read JPEG and palette pictures as gray
extern int postscript;      // flag: also write an EPS page
extern int contrast_correct_image;  // flag
extern float contrast_upper;
extern float contrast_lower;
extern int crop_blank;      // flag: trim blank borders
extern int crop_trigger;
extern int image_quality;   // JPEG quality, clamped to 1..100 by the encoder
extern int image_rotation;  // a rotating_pictures value

// Stores the defaults of every setting but image_rotation, which starts at rotate_0.
void init_conditions();
