/*
 * Settles, from a picture's size and the global crop and scale settings, whether those two stages
 * can run, and words the lines that say so. The announcing functions print their stage's line
 * first, then work out the new size and return it with a verdict; they touch no samples, so the
 * caller must act on the verdict. Failures end in note_failure, which keeps the reason for the
 * word's closing line.
 */
#include "driver/steps.h"

#include <climits>
#include <cstdio>

#include "base/console.h"
#include "base/guards.h"
#include "base/limits.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/file_keys.h"

bool refuse_to_overwrite_input(const char* input, const std::string& output) {
  if (!is_same_file(input, output.c_str())) return false;
  note_failure("not writing %s: it is the input picture", output.c_str());
  return true;
}

void stage_failed(const char* in_file_name, const char* stage, const char* why) {
  (void)in_file_name;  // the word's line names it
  note_failure("%s failed (%s); nothing was written for it", stage, why);
}

bool crop_asked() {
  // 64-bit sum: saturated amounts must not overflow the test.
  return std::int64_t{top_boarder} + bottom_boarder + left_boarder + right_boarder > 0;
}

void crop_refused(const char* in_file_name, int x_size, int y_size) {
  // Six 32-bit numbers of at most 11 characters add 66 to 81 of fixed text, so the message fits
  // uncut.
  char why[200];
  std::snprintf(why, sizeof why,
                "the crop of left %d, right %d, top %d and bottom %d pixels is more than the"
                " picture's %d x %d",
                left_boarder, right_boarder, top_boarder, bottom_boarder, x_size, y_size);
  stage_failed(in_file_name, "cropping", why);
}

CropGeometry announce_crop(const char* in_file_name, int x_size, int y_size, int num_components) {
  prt_message(0, "cropping image\n");
  const CropGeometry g = crop_geometry(x_size, y_size, num_components, left_boarder,
                                       right_boarder, top_boarder, bottom_boarder);
  // The geometry is returned even when refused, so callers must test result before using its
  // sizes.
  if (g.result != 0) crop_refused(in_file_name, x_size, y_size);
  return g;
}

ScaleStep announce_scaling(const char* in_file_name, int x_size, int y_size, int num_components) {
  console_out("scaling picture, %i, %i to ", x_size, y_size);
  // 64-bit: a wide picture times 3000 does not fit 32 bits.
  const std::int64_t new_width = (std::int64_t{x_size} * scale_factor + 500) / 1000;
  // Adding 500 rounds to the nearest pixel: 1001 rows at factor 500 give 501000 / 1000 = 501.
  const std::int64_t new_height = (std::int64_t{y_size} * scale_factor + 500) / 1000;
  console_out(" %li, %li\n", static_cast<long>(new_width), static_cast<long>(new_height));
  // One row at factor 499 gives 999 / 1000 = 0. No failure is noted here, unlike in the branch
  // below.
  if (new_width <= 0 || new_height <= 0) {
    prt_message(0, "failed to allocate buffer for scaling the image\n");
    return {ScalePlan::refused};
  }
  // The scaled picture is held whole too: it keeps to the pixel budget.
  const bool within_budget = within_pixel_budget(in_file_name, new_width, new_height);
  // The INT_MAX tests keep the narrowing casts in the final return exact.
  if (!within_budget || new_width > INT_MAX || new_height > INT_MAX ||
      !fits_int32(new_width, new_height, num_components)) {
    prt_message(0, "failed to allocate buffer for scaling the image\n");
    stage_failed(in_file_name, "scaling",
                 within_budget ? "no memory for the scaled picture" : "beyond the pixel budget");
    return {ScalePlan::failed};
  }
  return {ScalePlan::go, static_cast<int>(new_width), static_cast<int>(new_height)};
}

void scaling_failed(const char* in_file_name, int scale_result) {
  console_out("failed to scale the image (%i)\n", scale_result);
  // Any result other than 98 or 99 is blamed on the factor, so a new scaler code needs its own
  // reason here.
  stage_failed(in_file_name, "scaling",
               scale_result == 98 || scale_result == 99 ? "no memory"
                                                        : "the factor is too small for the picture");
}
