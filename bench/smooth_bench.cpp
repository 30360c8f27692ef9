// Smoothing a 5000 x 5000 picture: smooth_image in place for several boxes, and the
// row smoother alone with each kernel. A box of 10 should cost at most three boxes of 3.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "base/buffer.h"
#include "base/guards.h"
#include "image/smooth.h"

namespace {

void fill_photo_like(unsigned char* data, std::size_t n) {
  std::uint32_t state = 1;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    data[i] = static_cast<unsigned char>((i / 7 % 200) + (state >> 28));
  }
}

double megapixels(int size) { return double(size) * size / 1e6; }

// Arguments: size, components, box. Smoothing in place keeps the same block, so
// every iteration works on a picture already in memory.
void BM_SmoothImage(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int comps = static_cast<int>(state.range(1));
  const int box = static_cast<int>(state.range(2));
  image_strct img{};
  BufferGuard guard{img};
  create_buffer(&img, size, size, comps);
  fill_photo_like(img.data, std::size_t(size) * size * comps);
  for (auto _ : state) {
    smooth_image(&img, 10, box);
    benchmark::DoNotOptimize(img.data);
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(megapixels(size), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SmoothImage)
    ->ArgsProduct({{5000}, {3, 1}, {3, 10, 2, 5, 7}})
    ->Unit(benchmark::kMillisecond);

// Arguments: components, box, kernel (0 fastest, 1 portable). Rows come from a
// 5000 x 5000 picture and go nowhere, as a decoder would hand them to an encoder.
void BM_BoxSmoother(benchmark::State& state) {
  constexpr int size = 5000;
  const int comps = static_cast<int>(state.range(0));
  const int box = static_cast<int>(state.range(1));
  const SmoothKernel kernel = state.range(2) == 0 ? SmoothKernel::fastest : SmoothKernel::portable;
  const std::size_t per_row = std::size_t(size) * comps;
  image_strct picture{};  // a block like smooth_image's, backed by huge pages where offered
  BufferGuard guard{picture};
  create_buffer(&picture, size, size, comps);
  fill_photo_like(picture.data, per_row * size);
  const SmoothWeights weights = smooth_weights(10, box);
  for (auto _ : state) {
    BoxSmoother smoother{size, size, comps, weights.center, weights.side, box, kernel};
    const unsigned char* next = picture.data;
    for (int r = 0; r < size; ++r) {
      const unsigned char* row = smoother.next_row([&](unsigned char* dst) {
        std::memcpy(dst, next, per_row);
        next += per_row;
      });
      benchmark::DoNotOptimize(row);
    }
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(megapixels(size), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BoxSmoother)
    ->ArgsProduct({{3, 1}, {3, 10}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_CreateBuffer(benchmark::State& state) {
  for (auto _ : state) {
    image_strct img{};
    create_buffer(&img, 5000, 5000, static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(img.data);
    destroy_buffer(&img);
  }
}
BENCHMARK(BM_CreateBuffer)->Arg(3)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
