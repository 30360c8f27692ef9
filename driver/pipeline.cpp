#include "driver/pipeline.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>

#include "base/console.h"
#include "base/limits.h"
#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "image/contrast.h"
#include "image/crop.h"
#include "image/rotate.h"
#include "image/scale.h"
#include "image/smooth.h"
#include "io/jpeg_io.h"
#include "io/read_picture.h"
#include "io/ps_writer.h"

std::string jpeg_output_name(const std::string& word, int weight) {
  const int units = weight < 0 ? -weight : weight;
  const char tens_digit = static_cast<char>('0' + (units / 10) % 10);
  const char units_digit = static_cast<char>('0' + units % 10);
  std::string name = word;
  if (name.size() < 2) {
    name += tens_digit;
    name += units_digit;
  } else {
    name[name.size() - 2] = tens_digit;
    name[name.size() - 1] = units_digit;
  }
  return name;
}

std::string output_prefix(const std::string& word) {
  // The first dot of the file's own name: a dot in a folder ("v1.2/photo.jpg",
  // "./pic.jpg") is no part of it.
  const std::size_t slash = word.rfind('/');
  const std::size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = word.find('.', name_start);
  if (dot == std::string::npos) return word + '.';
  return word.substr(0, dot + 1);
}

std::string ps_output_name(const std::string& word) { return output_prefix(word) + "ps"; }

bool is_same_file(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// An output that is the input picture itself would destroy it: skip that output.
bool refuse_to_overwrite_input(const char* input, const std::string& output) {
  if (!is_same_file(input, output.c_str())) return false;
  console_error("not writing %s: it is the input picture\n", output.c_str());
  return true;
}

// A stage that could not do its work: the picture is given up, nothing written.
void stage_failed(const char* in_file_name, const char* stage, const char* why) {
  console_error("pelmora: %s: %s failed (%s); nothing was written for it\n", in_file_name, stage,
                why);
}

bool has_pixels(const image_strct& img) {
  return img.data != nullptr && img.x_size > 0 && img.y_size > 0;
}

enum class Rescaled { done, refused, failed };

// Rescales big_image into smoothed_image. A scale that leaves no rows or columns is
// refused as the user asked for it: the picture is written at its size. No memory
// for the scaled picture, or one beyond the pixel budget, is a failure.
Rescaled rescale(const char* in_file_name, image_strct* big_image, image_strct* smoothed_image) {
  console_out("scaling picture, %i, %i to ", big_image->x_size, big_image->y_size);
  // 64-bit: a wide picture times 3000 does not fit 32 bits.
  const std::int64_t new_width =
      (std::int64_t{big_image->x_size} * scale_factor + 500) / 1000;
  const std::int64_t new_height =
      (std::int64_t{big_image->y_size} * scale_factor + 500) / 1000;
  console_out(" %li, %li\n", static_cast<long>(new_width), static_cast<long>(new_height));
  const bool empty = new_width <= 0 || new_height <= 0;
  // The scaled picture is held whole too: it keeps to the pixel budget.
  const bool within_budget = empty || within_pixel_budget(in_file_name, new_width, new_height);
  if (!within_budget || new_width > INT_MAX || new_height > INT_MAX ||
      create_buffer(smoothed_image, static_cast<int>(new_width), static_cast<int>(new_height),
                    big_image->num_components) != 0) {
    prt_message(0, "failed to allocate buffer for scaling the image\n");
    if (empty) return Rescaled::refused;
    stage_failed(in_file_name, "scaling",
                 within_budget ? "no memory for the scaled picture" : "beyond the pixel budget");
    return Rescaled::failed;
  }
  const int result = scale_image(big_image, smoothed_image, PROPORTIONAL_SCALE);
  if (result != 0) {
    console_out("failed to scale the image (%i)\n", result);
    stage_failed(in_file_name, "scaling",
                 result == 98 || result == 99 ? "no memory" : "the factor is too small for the picture");
    return Rescaled::failed;
  }
  return Rescaled::done;
}

}  // namespace

// Every stage's result is judged here, in the order the stages run. A stage that
// cannot do its work (no memory, or a crop larger than the picture) ends the
// picture: nothing is written and the word has failed. What the settings ask
// for and get is no failure: a weight that leaves the neighbours nothing, a box
// of 1, a scale to no rows or columns (the picture is written at its size), a
// picture that is blank all over (nothing to trim). A picture cropped to no rows
// or columns reaches the writers, which refuse it.
PictureOutcome run_pipeline(const PictureJob& job) {
  const char* in_file_name = job.input;
  image_strct big_image{};
  image_strct smoothed_image{};
  BufferGuard big_guard{big_image};          // both blocks are released on every path,
  BufferGuard smoothed_guard{smoothed_image};  // a failed read's partial block included

  console_out("reading image %s\n", in_file_name);
  if (read_JPEG_file(in_file_name, &big_image) != 0) return {false, false};
  const PictureOutcome given_up{true, true};

  if (crop_blank) {
    int crop_result = 0;
    crop_blank_boarders(&big_image, crop_trigger, &crop_result);
    if (crop_result == 4) {
      stage_failed(in_file_name, "trimming the blank borders", "no memory for the trimmed picture");
      return given_up;
    }
  }

  // 64-bit sum: saturated amounts must not overflow the test.
  const std::int64_t crop_sum = std::int64_t{top_boarder} + bottom_boarder + left_boarder +
                                right_boarder;
  if (crop_sum > 0) {
    prt_message(0, "cropping image\n");
    const int result =
        crop_image(&big_image, left_boarder, right_boarder, top_boarder, bottom_boarder);
    if (result == 2 || result == 3) {
      char why[160];
      std::snprintf(why, sizeof why,
                    "the crop of left %d, right %d, top %d and bottom %d pixels is more than the"
                    " picture's %d x %d",
                    left_boarder, right_boarder, top_boarder, bottom_boarder, big_image.x_size,
                    big_image.y_size);
      stage_failed(in_file_name, "cropping", why);
      return given_up;
    }
    if (result != 0) {
      stage_failed(in_file_name, "cropping", "no memory for the cropped picture");
      return given_up;
    }
  }

  const int turn = image_rotation == rotate_90 ? 1 : image_rotation == rotate_180 ? 2
                 : image_rotation == rotate_270 ? 3 : 0;
  if (turn != 0 && rotate_image(&big_image, turn) != 0 && has_pixels(big_image)) {
    stage_failed(in_file_name, "turning", "no memory for the turned picture");
    return given_up;
  }

  if (contrast_correct_image) {
    prt_message(0, "contrast correcting image\n");
    contrast_correct(&big_image, contrast_lower, contrast_upper);  // works in place; cannot fail
  }

  console_out("smoothing image with %i weight\n", center_weight);
  if (smooth_image(&big_image, center_weight, box_size) != 0 && has_pixels(big_image)) {
    stage_failed(in_file_name, "smoothing", "no memory");
    return given_up;
  }

  image_strct* final_image = &big_image;
  if (scale_factor != 1000) {
    const Rescaled scaled = rescale(in_file_name, &big_image, &smoothed_image);
    if (scaled == Rescaled::failed) return given_up;
    if (scaled == Rescaled::done) final_image = &smoothed_image;
  }

  bool written = true;
  if (postscript) {
    const std::string& temp_file = job.ps_output;
    console_out("Writing PS file %s\n", temp_file.c_str());
    if (refuse_to_overwrite_input(in_file_name, temp_file)) {
      written = false;
    } else {
      const int result = write_ps(final_image, temp_file.c_str());
      if (result == 1) console_error("can't open %s\n", temp_file.c_str());
      if (result == 2 || result == 3)
        console_error("not writing %s: samples of this range cannot be written\n", temp_file.c_str());
      if (result == 5)
        console_error("not writing %s: the picture has no rows or columns\n", temp_file.c_str());
      written = result == 0;
    }
  }

  console_out("writing JPEG %s\n", job.jpeg_output.c_str());
  if (refuse_to_overwrite_input(in_file_name, job.jpeg_output) ||
      write_JPEG_file(job.jpeg_output.c_str(), final_image) != 0)
    written = false;
  return {true, !written};
}

PictureJob job_for_word(const char* word) {
  return {word, jpeg_output_name(word, center_weight), ps_output_name(word)};
}

PictureOutcome process_picture(const char* in_file_name) {
  return run_pipeline(job_for_word(in_file_name));
}

int smooth_an_image(const char* in_file_name) { return process_picture(in_file_name).read ? 0 : 2; }
