// Fuzzes a picture through the whole per-picture pipeline, the one the command
// line runs: the first eight bytes choose the settings, the rest is the picture
// file. Outputs go to in-memory files.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "base/limits.h"
#include "base/metadata.h"
#include "driver/pipeline.h"
#include "base/settings.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  reset_settings_for_fuzzing();
  const std::uint8_t* knobs = data;
  gray_scale = knobs[0] & 1;
  crop_blank = (knobs[0] >> 1) & 1;
  contrast_correct_image = (knobs[0] >> 2) & 1;
  postscript = (knobs[0] >> 3) & 1;
  crop_trigger = static_cast<std::int8_t>(knobs[1]);
  left_boarder = static_cast<std::int8_t>(knobs[2]) / 4;
  right_boarder = static_cast<std::int8_t>(knobs[3]) / 4;
  top_boarder = static_cast<std::int8_t>(knobs[4]) / 4;
  bottom_boarder = static_cast<std::int8_t>(knobs[5]) / 4;
  image_rotation = knobs[6] & 3;
  contrast_lower = static_cast<float>(knobs[1] % 100 + 1);
  contrast_upper = static_cast<float>(knobs[7] % 101);
  center_weight = 1 + knobs[7] % 99;
  // The box from the high bits: the low ones choose the turn (and, odd for a quarter
  // turn, would leave quarter turns only even boxes).
  box_size = 1 + (knobs[6] >> 4) % 10;
  // The turn's two free bits: a picture's EXIF orientation applied, its metadata kept.
  auto_orient = (knobs[6] >> 2) & 1;
  keep_metadata = (knobs[6] >> 3) & 1;
  // Thousandths, up to a fifth, so outputs stay small; now and then no scaling.
  scale_factor = (knobs[5] & 0xF0) == 0xF0 ? 1000 : 10 + knobs[5] % 200;
  // The work of a picture is its pixels times the smoothing box's area: the
  // budget shrinks as the box grows, so no input can reach the time limit.
  max_pixels = std::min<std::int64_t>(fuzz_max_pixels, (std::int64_t{1} << 24) / (box_size * box_size));

  MemFile picture{data + 8, size - 8};
  MemFile jpeg{nullptr, 0};
  MemFile page{nullptr, 0};
  run_pipeline({picture.path(), jpeg.path(), page.path()});
  return 0;
}
