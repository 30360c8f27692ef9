// Makes the sample pictures in samples/: a photo-like synthetic colour landscape
// as a JPEG, a gray JPEG of it, and palette versions of it as an interlaced GIF,
// an 8-bit BMP and a run-length colour-mapped Targa, written with the test
// suite's own fixture builders. Run from the repository root: scripts/make_samples.sh.
// With --landscape W H FILE it writes one landscape of that size (for benchmarks);
// with --side-by-side LEFT RIGHT FILE it writes two pictures of one height side by
// side with a white gap, as a JPEG (the README's before-and-after picture).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "io/jpeg_io.h"
#include "io/read_picture.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/gif_builder.h"
#include "tests/support/targa_builder.h"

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

// A fixed palette: `levels` steps of red and green and `blue_levels` of blue.
struct Palette {
  int levels, blue_levels;
  int size() const { return levels * levels * blue_levels; }
  static int step(int v, int n) { return (v * (n - 1) + 127) / 255; }
  static std::uint8_t value(int i, int n) { return static_cast<std::uint8_t>(i * 255 / (n - 1)); }
  unsigned index_of(const unsigned char* rgb) const {
    return static_cast<unsigned>((step(rgb[0], levels) * levels + step(rgb[1], levels)) * blue_levels +
                                 step(rgb[2], blue_levels));
  }
  void entry(int i, std::uint8_t* r, std::uint8_t* g, std::uint8_t* b) const {
    *b = value(i % blue_levels, blue_levels);
    *g = value(i / blue_levels % levels, levels);
    *r = value(i / blue_levels / levels, levels);
  }
};

std::vector<unsigned> indices_of(const image_strct& img, const Palette& pal) {
  std::vector<unsigned> out;
  for (int i = 0; i < img.x_size * img.y_size; ++i) out.push_back(pal.index_of(img.data + 3 * i));
  return out;
}

void landscape_of_size(image_strct* img, int w, int h) {
  create_buffer(img, w, h, 3);
  paint_landscape(img);
}

// An interlaced 89a GIF with a 32-colour global table and a comment.
std::vector<std::uint8_t> meadow_gif() {
  image_strct img{};
  BufferGuard guard{img};
  landscape_of_size(&img, 120, 80);
  const Palette pal{4, 2};
  std::vector<gif::Rgb> table;
  for (int i = 0; i < pal.size(); ++i) {
    gif::Rgb c{};
    pal.entry(i, &c.r, &c.g, &c.b);
    table.push_back(c);
  }
  gif::File f = gif::picture(120, 80, indices_of(img, pal), table, 5, true);
  const std::string comment = "pelmora sample";
  f.before_image = gif::extension(0xFE, std::vector<std::uint8_t>(comment.begin(), comment.end()));
  return f.bytes();
}

// An 8-bit Windows BMP with a 64-entry colour table, rows bottom first.
std::vector<std::uint8_t> sunset_bmp() {
  image_strct img{};
  BufferGuard guard{img};
  landscape_of_size(&img, 96, 64);
  const Palette pal{4, 4};
  BmpPicture p;
  p.width = 96;
  p.height = 64;
  p.depth = 8;
  p.clr_used = pal.size();
  for (int i = 0; i < pal.size(); ++i) {
    BmpRgb c{};
    pal.entry(i, &c.r, &c.g, &c.b);
    p.table.push_back(c);
  }
  const std::vector<unsigned> idx = indices_of(img, pal);
  for (int y = 63; y >= 0; --y)
    p.rows.emplace_back(idx.begin() + y * 96, idx.begin() + (y + 1) * 96);
  return bmp_bytes(p).vec();
}

// A run-length colour-mapped Targa (type 9) with a 64-entry map, rows bottom first.
std::vector<std::uint8_t> dusk_tga() {
  image_strct img{};
  BufferGuard guard{img};
  landscape_of_size(&img, 128, 96);
  const Palette pal{4, 4};
  TargaHeader h;
  h.cmaptype = 1;
  h.subtype = 9;
  h.maplen = static_cast<unsigned>(pal.size());
  h.map_bits = 24;
  h.width = 128;
  h.height = 96;
  h.bits = 8;
  h.flags = 0;  // bottom row first
  Bytes b = targa_header(h);
  for (int i = 0; i < pal.size(); ++i) {
    std::uint8_t r, g, bl;
    pal.entry(i, &r, &g, &bl);
    bgr(b, r, g, bl);
  }
  const std::vector<unsigned> idx = indices_of(img, pal);
  for (int y = 95; y >= 0; --y) {
    const unsigned* row = idx.data() + y * 128;
    for (int x = 0; x < 128;) {
      int run = 1;
      while (x + run < 128 && run < 128 && row[x + run] == row[x]) ++run;
      if (run > 1) {
        rle_run(b, static_cast<unsigned>(run), {row[x]});
        x += run;
        continue;
      }
      int lit = 1;  // literal pixels up to the next pair of equal ones
      while (x + lit < 128 && lit < 128 && !(x + lit + 1 < 128 && row[x + lit] == row[x + lit + 1])) ++lit;
      rle_literal(b, static_cast<unsigned>(lit));
      for (int i = 0; i < lit; ++i) b.u8(row[x + i]);
      x += lit;
    }
  }
  return b.vec();
}

// LEFT and RIGHT, both RGB and of one height, side by side with a white gap.
int side_by_side(const char* left_name, const char* right_name, const char* out_name) {
  constexpr int gap = 6;
  image_strct left{}, right{}, both{};
  BufferGuard left_guard{left}, right_guard{right}, both_guard{both};
  if (read_JPEG_file(left_name, &left) != 0 || read_JPEG_file(right_name, &right) != 0) return 1;
  if (left.y_size != right.y_size || left.num_components != 3 || right.num_components != 3) {
    std::fprintf(stderr, "make_samples: the two pictures must be RGB and of one height\n");
    return 1;
  }
  if (create_buffer(&both, left.x_size + gap + right.x_size, left.y_size, 3) != 0) return 1;
  for (int y = 0; y < both.y_size; ++y) {
    unsigned char* row = both.data + static_cast<std::size_t>(y) * both.x_size * 3;
    const std::size_t lw = static_cast<std::size_t>(left.x_size) * 3, rw = static_cast<std::size_t>(right.x_size) * 3;
    std::copy_n(left.data + y * lw, lw, row);
    std::fill_n(row + lw, gap * 3, 255);
    std::copy_n(right.data + y * rw, rw, row + lw + gap * 3);
  }
  return write_JPEG_file(out_name, &both) == 0 ? 0 : 1;
}

void write_bytes(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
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
  if (argc == 5 && std::string(argv[1]) == "--side-by-side") return side_by_side(argv[2], argv[3], argv[4]);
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
  write_bytes(dir + "/meadow.gif", meadow_gif());
  write_bytes(dir + "/sunset.bmp", sunset_bmp());
  write_bytes(dir + "/dusk.tga", dusk_tga());
  return 0;
}
