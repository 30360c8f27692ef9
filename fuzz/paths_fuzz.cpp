// Differential: a picture and its settings through the whole-picture path and the
// two row-by-row paths must give the same console text, output bytes and outcome.
// The first eight bytes choose the settings (as the pipeline target reads them),
// the rest is the picture file.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/limits.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/pipeline.h"
#include "driver/rows.h"
#include "fuzz/fuzz_support.h"

namespace {

struct Run {
  PictureOutcome outcome;
  ConsoleLog console;
  std::string jpeg;
  std::string reason;  // why the word failed, as its line would say
};

void set_knobs(const std::uint8_t* knobs) {
  reset_settings_for_fuzzing();
  gray_scale = knobs[0] & 1;
  contrast_correct_image = (knobs[0] >> 2) & 1;
  left_boarder = static_cast<std::int8_t>(knobs[2]) / 4;
  right_boarder = static_cast<std::int8_t>(knobs[3]) / 4;
  top_boarder = static_cast<std::int8_t>(knobs[4]) / 4;
  bottom_boarder = static_cast<std::int8_t>(knobs[5]) / 4;
  image_rotation = (knobs[0] >> 4) & 1 ? knobs[6] & 3 : 0;
  contrast_lower = static_cast<float>(knobs[1] % 100 + 1);
  contrast_upper = static_cast<float>(knobs[7] % 101);
  center_weight = 1 + knobs[7] % 99;
  // The box from the high bits: the low ones choose the turn (and, odd for a quarter
  // turn, would leave quarter turns only even boxes).
  box_size = 1 + (knobs[6] >> 4) % 10;
  image_quality = (knobs[0] >> 5) & 1 ? 10 : 75;
  scale_factor = (knobs[5] & 0xF0) == 0xF0 ? 1000 : 10 + knobs[5] % 200;
  max_pixels = std::min<std::int64_t>(fuzz_max_pixels, (std::int64_t{1} << 24) / (box_size * box_size));
}

Run run(const std::uint8_t* knobs, const char* picture, PicturePath path) {
  set_knobs(knobs);
  picture_path = path;
  MemFile jpeg{nullptr, 0};
  MemFile page{nullptr, 0};
  Run r;
  forget_failures();
  {
    const ConsoleCapture keep{r.console};
    r.outcome = run_pipeline({picture, jpeg.path(), page.path()});
  }
  r.reason = noted_failures();
  forget_failures();
  std::ifstream in(jpeg.path(), std::ios::binary);
  r.jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  picture_path = PicturePath::automatic;
  return r;
}

// The console text differs only where it names the outputs, each run's own files.
std::string text_of(const ConsoleLog& log) {
  std::string all;
  for (const ConsoleChunk& c : log) all += (c.stream == 2 ? "\x02" : "\x01") + c.text;
  std::string plain;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all.compare(i, 14, "/proc/self/fd/") == 0) {
      plain += "FD";
      i += 14;
      while (i < all.size() && all[i] >= '0' && all[i] <= '9') ++i;
      --i;
      continue;
    }
    plain += all[i];
  }
  return plain;
}

void same(const Run& a, const Run& b) {
  if (a.outcome.read != b.outcome.read || a.outcome.failed != b.outcome.failed ||
      text_of(a.console) != text_of(b.console) || a.jpeg != b.jpeg || a.reason != b.reason)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  MemFile picture{data + 8, size - 8};
  const Run whole = run(data, picture.path(), PicturePath::whole_picture);
  same(whole, run(data, picture.path(), PicturePath::rows_one_thread));
  same(whole, run(data, picture.path(), PicturePath::rows_two_threads));
  return 0;
}
