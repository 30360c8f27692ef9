// Smoothing a 5000 x 5000 RGB picture with the default weights.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "image/buffer.h"
#include "image/guards.h"
#include "image/smooth.h"

namespace {

void fill_photo_like(image_strct* img) {
  std::uint32_t state = 1;
  const std::size_t n = std::size_t(img->x_size) * img->y_size * img->num_components;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    img->data[i] = static_cast<unsigned char>((i / 7 % 200) + (state >> 28));
  }
}

void BM_SmoothImage(benchmark::State& state) {
  const int size = static_cast<int>(state.range(0));
  const int comps = static_cast<int>(state.range(1));
  image_strct img{};
  BufferGuard guard{img};
  create_buffer(&img, size, size, comps);
  fill_photo_like(&img);
  for (auto _ : state) {
    smooth_image(&img, 70, 3);
    benchmark::DoNotOptimize(img.data);
  }
  state.counters["Mpixel/s"] = benchmark::Counter(double(size) * size / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SmoothImage)->Args({5000, 3})->Args({5000, 1})->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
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
