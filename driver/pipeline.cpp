#include "driver/pipeline.h"

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdio>

#include "base/console.h"
#include "base/limits.h"
#include "driver/settings.h"
#include "image/buffer.h"
#include "image/guards.h"
#include "image/contrast.h"
#include "image/crop.h"
#include "image/rotate.h"
#include "image/scale.h"
#include "image/smooth.h"
#include "io/jpeg_io.h"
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
  const std::size_t dot = word.find('.');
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

// Rescales big_image into smoothed_image; true when smoothed_image holds the result.
bool rescale(const char* in_file_name, image_strct* big_image, image_strct* smoothed_image) {
  std::printf("scaling picture, %i, %i to ", big_image->x_size, big_image->y_size);
  // 64-bit: a wide picture times 3000 does not fit 32 bits.
  const std::int64_t new_width =
      (std::int64_t{big_image->x_size} * scale_factor + 500) / 1000;
  const std::int64_t new_height =
      (std::int64_t{big_image->y_size} * scale_factor + 500) / 1000;
  std::printf(" %li, %li\n", static_cast<long>(new_width), static_cast<long>(new_height));
  // The scaled picture is held whole too: it keeps to the pixel budget.
  if (new_width > INT_MAX || new_height > INT_MAX ||
      !within_pixel_budget(in_file_name, new_width, new_height) ||
      create_buffer(smoothed_image, static_cast<int>(new_width), static_cast<int>(new_height),
                    big_image->num_components) != 0) {
    prt_message(0, "failed to allocate buffer for scaling the image\n");
    return false;
  }
  const int result = scale_image(big_image, smoothed_image, PROPORTIONAL_SCALE);
  if (result != 0) {
    std::printf("failed to scale the image (%i)\n", result);
    return false;
  }
  return true;
}

}  // namespace

int smooth_an_image(const char* in_file_name) {
  image_strct big_image{};
  image_strct smoothed_image{};
  BufferGuard big_guard{big_image};          // both blocks are released on every path,
  BufferGuard smoothed_guard{smoothed_image};  // a failed read's partial block included

  std::printf("reading image %s\n", in_file_name);
  if (read_JPEG_file(in_file_name, &big_image) != 0) return 2;

  if (crop_blank) crop_blank_boarders(&big_image, crop_trigger);

  const std::string word = in_file_name;
  const std::string out_file_name = jpeg_output_name(word, center_weight);

  // 64-bit sum: saturated amounts must not overflow the test.
  const std::int64_t crop_sum = std::int64_t{top_boarder} + bottom_boarder + left_boarder +
                                right_boarder;
  if (crop_sum > 0) {
    prt_message(0, "cropping image\n");
    crop_image(&big_image, left_boarder, right_boarder, top_boarder, bottom_boarder);
  }

  if (image_rotation == rotate_90) rotate_image(&big_image, 1);
  else if (image_rotation == rotate_180) rotate_image(&big_image, 2);
  else if (image_rotation == rotate_270) rotate_image(&big_image, 3);

  if (contrast_correct_image) {
    prt_message(0, "contrast correcting image\n");
    contrast_correct(&big_image, contrast_lower, contrast_upper);
  }

  std::printf("smoothing image with %i weight\n", center_weight);
  smooth_image(&big_image, center_weight, box_size);

  image_strct* final_image = &big_image;
  if (scale_factor != 1000 && rescale(in_file_name, &big_image, &smoothed_image)) final_image = &smoothed_image;

  if (postscript) {
    const std::string temp_file = ps_output_name(word);
    std::printf("Writing PS file %s\n", temp_file.c_str());
    if (!refuse_to_overwrite_input(in_file_name, temp_file))
      write_ps(final_image, temp_file.c_str());
  }

  std::printf("writing JPEG %s\n", out_file_name.c_str());
  if (!refuse_to_overwrite_input(in_file_name, out_file_name))
    write_JPEG_file(out_file_name.c_str(), final_image);
  return 0;
}
