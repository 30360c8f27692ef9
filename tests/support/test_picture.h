// A record made by create_buffer for a test, released when the test ends.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <vector>

#include "base/buffer.h"
#include "base/guards.h"

struct TestPicture {
  // A white picture, as create_buffer makes it.
  TestPicture(int w, int h, int comps) : guard(img) { create_buffer(&img, w, h, comps); }
  // A picture holding exactly the given samples.
  TestPicture(int w, int h, int comps, const std::vector<unsigned char>& values)
      : TestPicture(w, h, comps) {
    std::copy(values.begin(), values.end(), img.data);
  }
  // A picture whose sample at (x, y, c) is sample(x, y, c).
  template <class F>
    requires std::invocable<F, int, int, int>
  TestPicture(int w, int h, int comps, F sample) : TestPicture(w, h, comps) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < comps; ++c) at(x, y, c) = static_cast<unsigned char>(sample(x, y, c));
  }
  TestPicture(const TestPicture&) = delete;
  TestPicture& operator=(const TestPicture&) = delete;

  std::size_t size() const {
    return std::size_t(img.x_size) * img.y_size * img.num_components;
  }
  void fill(unsigned char v) { std::fill(img.data, img.data + size(), v); }
  unsigned char& at(int x, int y, int c = 0) {
    return img.data[(std::size_t(y) * img.x_size + x) * img.num_components + c];
  }
  unsigned char at(int x, int y, int c = 0) const {
    return img.data[(std::size_t(y) * img.x_size + x) * img.num_components + c];
  }
  std::vector<unsigned char> samples() const { return {img.data, img.data + size()}; }

  image_strct img{};
  BufferGuard guard;
};
