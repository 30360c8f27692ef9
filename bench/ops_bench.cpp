// The in-place and block-replacing operations on a 5000 x 5000 RGB picture (75 MB).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/messages.h"
#include "base/buffer.h"
#include "image/contrast.h"
#include "image/crop.h"
#include "base/guards.h"
#include "image/rotate.h"

namespace {

constexpr int side = 5000;
constexpr int comps = 3;

// A picture with texture in every sample, so no operation meets only one value.
const std::vector<unsigned char>& source_pixels() {
  static const std::vector<unsigned char> pixels = [] {
    std::vector<unsigned char> p(static_cast<std::size_t>(side) * side * comps);
    std::uint32_t state = 12345;
    for (unsigned char& s : p) {
      state = state * 1664525u + 1013904223u;
      s = static_cast<unsigned char>(40 + (state >> 24) % 170);
    }
    return p;
  }();
  return pixels;
}

// A fresh copy of the source picture in `img` (outside the timed region).
void fill(image_strct& img) {
  destroy_buffer(&img);  // create_buffer would announce the replacement
  create_buffer(&img, side, side, comps);
  std::memcpy(img.data, source_pixels().data(), source_pixels().size());
}

// Some operations print a line per call: while they run, standard output goes to
// /dev/null, and the switches happen with the clock stopped.
class Silenced {
 public:
  explicit Silenced(benchmark::State& state) : state_(state) {
    state_.PauseTiming();
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);
    state_.ResumeTiming();
  }
  ~Silenced() {
    state_.PauseTiming();
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    state_.ResumeTiming();
  }
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

 private:
  benchmark::State& state_;
  int saved_ = -1;
};

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * comps);
}

void BM_copy_reference(benchmark::State& state) {
  std::vector<unsigned char> out(source_pixels().size());
  for (auto _ : state) {
    std::memcpy(out.data(), source_pixels().data(), out.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

// The floor for operations that build a new block: obtain it, fill it, free the old one.
void BM_copy_into_fresh_block(benchmark::State& state) {
  for (auto _ : state) {
    auto* out = static_cast<unsigned char*>(std::malloc(source_pixels().size()));
    std::memcpy(out, source_pixels().data(), source_pixels().size());
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    std::free(out);
  }
  set_bytes(state);
}

// What the quarter turn would cost walked in storage order, writing one pixel per
// output row: the figure the tiled walk is measured against.
void BM_naive_quarter_turn_reference(benchmark::State& state) {
  const unsigned char* in = source_pixels().data();
  image_strct out{};
  BufferGuard guard{out};
  create_buffer(&out, side, side, comps);
  const std::size_t row = static_cast<std::size_t>(side) * comps;
  for (auto _ : state) {
    for (int r = 0; r < side; ++r)
      for (int c = 0; c < side; ++c)
        std::memcpy(out.data + c * row + static_cast<std::size_t>(side - 1 - r) * comps,
                    in + r * row + static_cast<std::size_t>(c) * comps, comps);
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_contrast_correct(benchmark::State& state) {
  image_strct img{};
  BufferGuard guard{img};
  for (auto _ : state) {
    state.PauseTiming();
    fill(img);
    state.ResumeTiming();
    Silenced quiet{state};
    contrast_correct(&img, 3.0f, 99.0f);
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_crop_image(benchmark::State& state) {
  image_strct img{};
  BufferGuard guard{img};
  for (auto _ : state) {
    state.PauseTiming();
    fill(img);
    state.ResumeTiming();
    crop_image(&img, 16, 16, 16, 16);
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

// Worst case for the border search: a white frame of 100 pixels, then texture, so each
// side walks 100 blank lines before the first line that is not blank.
void BM_crop_blank_boarders(benchmark::State& state) {
  image_strct img{};
  BufferGuard guard{img};
  for (auto _ : state) {
    state.PauseTiming();
    fill(img);
    const std::size_t row = static_cast<std::size_t>(side) * comps;
    for (int r = 0; r < side; ++r) {
      const bool frame_row = r < 100 || r >= side - 100;
      unsigned char* p = img.data + r * row;
      if (frame_row) std::memset(p, 255, row);
      else {
        std::memset(p, 255, 100 * comps);
        std::memset(p + row - 100 * comps, 255, 100 * comps);
      }
    }
    state.ResumeTiming();
    {
      Silenced quiet{state};
      crop_blank_boarders(&img, 2);
    }
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

// A uniform picture: every line of every side is blank, the whole block is read four times.
void BM_crop_blank_boarders_uniform(benchmark::State& state) {
  image_strct img{};
  BufferGuard guard{img};
  create_buffer(&img, side, side, comps);
  for (auto _ : state) {
    {
      Silenced quiet{state};
      crop_blank_boarders(&img, 2);
    }
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

void BM_rotate_image(benchmark::State& state) {
  const int angle = static_cast<int>(state.range(0));
  image_strct img{};
  BufferGuard guard{img};
  fill(img);
  for (auto _ : state) {
    rotate_image(&img, angle);
    benchmark::ClobberMemory();
  }
  set_bytes(state);
}

}  // namespace

BENCHMARK(BM_copy_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_copy_into_fresh_block)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_naive_quarter_turn_reference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_contrast_correct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crop_image)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crop_blank_boarders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_crop_blank_boarders_uniform)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_rotate_image)->Arg(rotate_90)->Arg(rotate_180)->Arg(rotate_270)
    ->Unit(benchmark::kMillisecond);
