// What every way of working a picture shares, so that the whole-picture path and
// the row-by-row paths print the same lines and judge the same results.
#pragma once

#include <cstdint>
#include <string>

#include "image/crop.h"

// An output that is the input picture itself would destroy it: true when refused (the
// reason is noted for the word's line).
bool refuse_to_overwrite_input(const char* input, const std::string& output);

// A stage that could not do its work: noted for the word's line; nothing is written.
void stage_failed(const char* in_file_name, const char* stage, const char* why);

// True when the crop settings add up to more than 0, so the crop stage runs.
bool crop_asked();
// A crop larger than the picture it was asked of, said as a failed stage.
void crop_refused(const char* in_file_name, int x_size, int y_size);
// The crop stage's line, then what the crop of a picture of that size keeps; a crop
// larger than the picture is said as a failed stage (result 2 or 3).
CropGeometry announce_crop(const char* in_file_name, int x_size, int y_size, int num_components);

// The scaling stage's lines and decision for a picture of that size.
enum class ScalePlan { go, refused, failed };
struct ScaleStep {
  ScalePlan plan;
  int width = 0, height = 0;  // the scaled size, when it goes
};
// Prints "scaling picture, W, H to  w, h". A scale to no rows or columns is refused
// as asked ("failed to allocate buffer for scaling the image", the picture is
// written at its size); a scaled picture beyond the pixel budget, or one no block
// can hold, fails the stage.
ScaleStep announce_scaling(const char* in_file_name, int x_size, int y_size, int num_components);
// The scaled picture's block or the scaler's working rows could not be had.
void scaling_failed(const char* in_file_name, int scale_result);
