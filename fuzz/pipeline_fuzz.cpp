// Fuzzes a picture through every in-memory stage: the first eight bytes choose
// the settings, the rest is the picture file. Outputs go to in-memory files.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/limits.h"
#include "driver/settings.h"
#include "fuzz/fuzz_support.h"
#include "image/buffer.h"
#include "image/contrast.h"
#include "image/crop.h"
#include "image/guards.h"
#include "image/rotate.h"
#include "image/scale.h"
#include "image/smooth.h"
#include "io/jpeg_io.h"
#include "io/read_picture.h"
#include "io/ps_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  reset_settings_for_fuzzing();
  const std::uint8_t* knobs = data;
  gray_scale = knobs[0] & 1;
  // The work of a picture is its pixels times the smoothing box's area: the
  // budget shrinks as the box grows, so no input can reach the time limit.
  const int box = 1 + knobs[6] % 10;
  max_pixels = std::min<std::int64_t>(fuzz_max_pixels, (std::int64_t{1} << 24) / (box * box));
  MemFile file{data + 8, size - 8};
  image_strct big{};
  image_strct scaled{};
  BufferGuard big_guard{big};
  BufferGuard scaled_guard{scaled};
  const int status = read_JPEG_file(file.path(), &big);
  check_record_after_read(status, big);
  if (status != 0) return 0;

  if (knobs[0] & 2) crop_blank_boarders(&big, static_cast<std::int8_t>(knobs[1]));
  crop_image(&big, static_cast<std::int8_t>(knobs[2]) / 4, static_cast<std::int8_t>(knobs[3]) / 4,
             static_cast<std::int8_t>(knobs[4]) / 4, static_cast<std::int8_t>(knobs[5]) / 4);
  rotate_image(&big, knobs[6] & 3);
  if (knobs[0] & 4) contrast_correct(&big, float(knobs[1] % 101), float(knobs[7] % 101));
  smooth_image(&big, 1 + knobs[7] % 99, box);
  const int scale = 10 + knobs[5] % 200;  // thousandths: up to a fifth, keeps outputs small
  const std::int64_t w = (std::int64_t{big.x_size} * scale + 500) / 1000;
  const std::int64_t h = (std::int64_t{big.y_size} * scale + 500) / 1000;
  image_strct* final_image = &big;
  if (big.data != nullptr && create_buffer(&scaled, int(w), int(h), big.num_components) == 0 &&
      scale_image(&big, &scaled, PROPORTIONAL_SCALE) == 0)
    final_image = &scaled;
  if (knobs[0] & 8) {
    MemFile ps{nullptr, 0};
    write_ps(final_image, ps.path());
  }
  MemFile jpeg{nullptr, 0};
  write_JPEG_file(jpeg.path(), final_image);
  return 0;
}
