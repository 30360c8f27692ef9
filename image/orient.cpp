#include "image/orient.h"

#include <algorithm>
#include <cstddef>

#include "base/guards.h"
#include "base/messages.h"
#include "image/rotate.h"

namespace {

std::size_t row_bytes(const image_strct& img) {
  return static_cast<std::size_t>(img.x_size) * static_cast<std::size_t>(img.num_components);
}

void mirror_left_to_right(image_strct& img) {
  const std::size_t comps = static_cast<std::size_t>(img.num_components);
  const std::size_t width = static_cast<std::size_t>(img.x_size);
  for (int y = 0; y < img.y_size; ++y) {
    unsigned char* row = img.data + static_cast<std::size_t>(y) * row_bytes(img);
    for (std::size_t a = 0, b = width - 1; a < b; ++a, --b)
      std::swap_ranges(row + a * comps, row + (a + 1) * comps, row + b * comps);
  }
}

void mirror_top_to_bottom(image_strct& img) {
  const std::size_t bytes = row_bytes(img);
  for (int a = 0, b = img.y_size - 1; a < b; ++a, --b)
    std::swap_ranges(img.data + static_cast<std::size_t>(a) * bytes,
                     img.data + static_cast<std::size_t>(a + 1) * bytes,
                     img.data + static_cast<std::size_t>(b) * bytes);
}

// A turn as rotate_image makes it, without its debugging line: the orientation is
// part of reading the picture, not the turn the settings ask for.
int turn(image_strct& img, int angle) {
  const ScopedGlobal quiet{debugging, 0};
  const int result = rotate_image(&img, angle);
  return result == 3 ? 3 : 0;
}

}  // namespace

int orient_image(image_strct* img, int orientation) {
  if (img == nullptr || img->data == nullptr || img->x_size <= 0 || img->y_size <= 0) return 0;
  switch (orientation) {
    case 2: mirror_left_to_right(*img); return 0;
    case 3: return turn(*img, rotate_180);
    case 4: mirror_top_to_bottom(*img); return 0;
    case 5:  // (r, c) to (c, r): a clockwise turn, then a mirror left to right
      if (turn(*img, rotate_90) != 0) return 3;
      mirror_left_to_right(*img);
      return 0;
    case 6: return turn(*img, rotate_90);
    case 7:  // (r, c) to (W - 1 - c, H - 1 - r): a clockwise turn, then top to bottom
      if (turn(*img, rotate_90) != 0) return 3;
      mirror_top_to_bottom(*img);
      return 0;
    case 8: return turn(*img, rotate_270);
    default: return 0;
  }
}
