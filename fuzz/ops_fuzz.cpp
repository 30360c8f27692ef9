// Fuzzes cropping, blank-border trimming, quarter turns and the contrast stretch on small
// pictures of any shape, against what each must give: the crop is the inner rectangle or
// nothing, turns that add up to whole turns give the picture back, and the stretch maps
// equal samples alike and keeps their order.
// Bytes: width, height, components, four crop amounts, trigger, two breaks, then samples.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "base/buffer.h"
#include "image/contrast.h"
#include "image/crop.h"
#include "base/guards.h"
#include "image/rotate.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<unsigned char> samples_of(const image_strct& img) {
  if (img.data == nullptr) return {};
  return {img.data, img.data + std::size_t(img.x_size) * img.y_size * img.num_components};
}

// A crop amount: mostly small, sometimes an end of the int range.
int amount(std::uint8_t b) {
  if (b == 0xFF) return INT_MAX;
  if (b == 0xFE) return INT_MIN;
  return static_cast<std::int8_t>(b) / 4;
}

void check_crop(const image_strct& before_img, const std::vector<unsigned char>& before,
                const image_strct& img, int status, const int a[4]) {
  const int comps = before_img.num_components;
  if (status != 0) {
    check(img.x_size == before_img.x_size && img.y_size == before_img.y_size);
    check(samples_of(img) == before);
    return;
  }
  const int left = std::max(a[0], 0), right = std::max(a[1], 0);  // negatives count as 0
  const int top = std::max(a[2], 0), bottom = std::max(a[3], 0);
  check(img.x_size == before_img.x_size - left - right);
  check(img.y_size == before_img.y_size - top - bottom);
  check(img.data == before_img.data);  // the kept rows move within the block
  for (int y = 0; y < img.y_size; ++y)
    for (int x = 0; x < img.x_size; ++x)
      for (int c = 0; c < comps; ++c)
        check(img.data[(std::size_t(y) * img.x_size + x) * comps + c] ==
              before[(std::size_t(y + top) * before_img.x_size + x + left) * comps + c]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  reset_settings_for_fuzzing();
  const int width = data[0] % 70, height = data[1] % 70, comps = 1 + data[2] % 4;
  image_strct img{};
  BufferGuard guard{img};
  if (create_buffer(&img, width, height, comps) == 0) {
    const std::size_t n = std::size_t(width) * height * comps;
    // Few distinct values make blank lines likely.
    for (std::size_t i = 0; i < n; ++i)
      img.data[i] = size > 10 ? data[10 + i % (size - 10)] : 0;
  }

  // Crop by given amounts.
  const int a[4] = {amount(data[3]), amount(data[4]), amount(data[5]), amount(data[6])};
  {
    const image_strct before_img = img;
    const std::vector<unsigned char> before = samples_of(img);
    const int status = crop_image(&img, a[0], a[1], a[2], a[3]);
    check_crop(before_img, before, img, status, a);
  }

  // Trim blank borders: the picture can only shrink and keeps its components.
  {
    const int w = img.x_size, h = img.y_size;
    check(crop_blank_boarders(&img, static_cast<std::int8_t>(data[7])) == 0);
    check(img.x_size <= w && img.y_size <= h && img.x_size >= 0 && img.y_size >= 0);
    check(img.num_components == comps);
  }

  // Turns that add up to whole turns.
  {
    const std::vector<unsigned char> before = samples_of(img);
    const int w = img.x_size, h = img.y_size;
    const bool empty = std::int64_t{w} * h <= 0;
    const int sequence = data[8] % 3;
    const std::vector<int> turns = sequence == 0   ? std::vector<int>{1, 1, 1, 1}
                                   : sequence == 1 ? std::vector<int>{2, 2}
                                                   : std::vector<int>{3, 1};
    for (std::size_t i = 0; i < turns.size(); ++i) {
      check(rotate_image(&img, turns[i]) == (empty ? 2 : 0));
      if (!empty && turns[i] != 2 && i % 2 == 0) check(img.x_size == h && img.y_size == w);
    }
    check(img.x_size == w && img.y_size == h && samples_of(img) == before);
  }

  // Stretch: one output per input value, never reversing two values' order.
  {
    const std::vector<unsigned char> before = samples_of(img);
    check(contrast_correct(&img, float(data[9] % 110) - 5.0f, float(data[8] % 110)) == 0);
    const std::vector<unsigned char> after = samples_of(img);
    check(after.size() == before.size());
    std::array<int, 256> mapped;
    mapped.fill(-1);
    for (std::size_t i = 0; i < before.size(); ++i) {
      check(mapped[before[i]] == -1 || mapped[before[i]] == after[i]);
      mapped[before[i]] = after[i];
    }
    int last = -1;
    for (int v = 0; v < 256; ++v) {
      if (mapped[v] < 0) continue;
      check(mapped[v] >= last);
      last = mapped[v];
    }
  }
  return 0;
}
