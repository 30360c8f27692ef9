// Makes the sample pictures in samples/: a photo-like synthetic colour landscape
// and a gray version of it. Run from the repository root: scripts/make_samples.sh.
// With --landscape W H FILE it writes one landscape of that size (for benchmarks).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "driver/settings.h"
#include "image/buffer.h"
#include "image/guards.h"
#include "io/jpeg_io.h"

namespace {

struct Noise {  // a small deterministic generator, so the samples never change
  std::uint32_t state = 12345;
  int next(int range) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>((state >> 8) % static_cast<std::uint32_t>(range)) - range / 2;
  }
};

unsigned char clamp(double v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); }

void paint_landscape(image_strct* img) {
  Noise noise;
  const int w = img->x_size, h = img->y_size;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w, fy = static_cast<double>(y) / h;
      const double ridge = 0.45 + 0.12 * std::sin(fx * 9.0) + 0.07 * std::sin(fx * 23.0 + 1.0) +
                           0.03 * std::sin(fx * 61.0);
      const double meadow = 0.78 + 0.03 * std::sin(fx * 5.0 + 2.0);
      double r, g, b;
      if (fy < ridge) {  // sky: deep blue at the top, pale at the horizon
        r = 90 + 120 * fy; g = 140 + 90 * fy; b = 230 + 20 * fy;
      } else if (fy < meadow) {  // rock, with snow near the ridge
        const double depth = (fy - ridge) / (meadow - ridge);
        const double shade = 0.6 + 0.4 * std::sin(fx * 40.0 + fy * 30.0);
        if (depth < 0.15) { r = g = b = 235 * (0.85 + 0.15 * shade); }
        else { r = 110 * shade + 30; g = 100 * shade + 30; b = 95 * shade + 35; }
      } else {  // meadow
        r = 60 + 40 * fy; g = 120 + 50 * std::sin(fx * 13.0); b = 40;
      }
      const int grain = noise.next(24);
      unsigned char* p = img->data + (static_cast<std::size_t>(y) * w + x) * 3;
      p[0] = clamp(r + grain); p[1] = clamp(g + grain); p[2] = clamp(b + grain);
    }
  }
}

void to_gray(const image_strct& colour, image_strct* gray) {
  create_buffer(gray, colour.x_size, colour.y_size, 1);
  const std::size_t n = static_cast<std::size_t>(colour.x_size) * colour.y_size;
  for (std::size_t i = 0; i < n; ++i)
    gray->data[i] = clamp(0.299 * colour.data[3 * i] + 0.587 * colour.data[3 * i + 1] +
                          0.114 * colour.data[3 * i + 2]);
}

}  // namespace

int main(int argc, char** argv) {
  init_conditions();
  image_quality = 90;
  if (argc == 5 && std::string(argv[1]) == "--landscape") {
    image_strct big{};
    BufferGuard guard{big};
    if (create_buffer(&big, std::stoi(argv[2]), std::stoi(argv[3]), 3) != 0) return 1;
    paint_landscape(&big);
    return write_JPEG_file(argv[4], &big) == 0 ? 0 : 1;
  }
  const std::string dir = argc > 1 ? argv[1] : "samples";
  image_strct colour{};
  BufferGuard colour_guard{colour};
  if (create_buffer(&colour, 320, 240, 3) != 0) return 1;
  paint_landscape(&colour);
  image_strct gray{};
  BufferGuard gray_guard{gray};
  to_gray(colour, &gray);
  if (write_JPEG_file((dir + "/mountain.jpg").c_str(), &colour) != 0) return 1;
  if (write_JPEG_file((dir + "/gray.jpg").c_str(), &gray) != 0) return 1;
  return 0;
}
