/*
 * Holds the run-wide settings, most of which stay zero until init_conditions gives them working
 * defaults.
 */
#include "base/settings.h"

#include "base/image_types.h"

int center_weight;
int box_size;
int left_boarder;
int right_boarder;
int top_boarder;
int bottom_boarder;
int scale_factor;
int gray_scale;
int postscript;
int contrast_correct_image;
float contrast_upper;
float contrast_lower;
int crop_blank;
int crop_trigger;
int image_quality;
int image_rotation = rotate_0;

void init_conditions() {
  // The debug level is reset too, so a call after the command line has been read would undo its
  // choices.
  debugging = 0;
  center_weight = 70;
  box_size = 3;
  left_boarder = right_boarder = top_boarder = bottom_boarder = 0;
  scale_factor = 1000;
  gray_scale = 0;
  postscript = 0;
  contrast_correct_image = 0;
  contrast_upper = 99.0f;
  contrast_lower = 3.0f;
  crop_blank = 0;
  crop_trigger = 2;
  image_quality = 75;
}
