// Rescaling a 5000 x 5000 RGB picture (75 MB) by area averaging, as the
// pipeline does: the output record made at the new size, proportional mode; and
// the same through RowScaler's rows, as a streamed pipeline would take them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/buffer.h"
#include "base/guards.h"
#include "image/scale.h"

namespace {

constexpr int side = 5000;
constexpr int comps = 3;

// A textured picture: every sample differs from its neighbours.
void fill_source(image_strct& img) {
  create_buffer(&img, side, side, comps);
  std::uint32_t state = 12345;
  const std::size_t n = static_cast<std::size_t>(side) * side * comps;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1664525u + 1013904223u;
    img.data[i] = static_cast<unsigned char>(40 + (state >> 24) % 170);
  }
}

// The argument is the scale factor in thousandths, as the `scale` setting holds it.
void BM_scale_image(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  image_strct in{};
  BufferGuard in_guard{in};
  fill_source(in);
  const int new_side = (side * factor + 500) / 1000;
  image_strct out{};
  BufferGuard out_guard{out};
  create_buffer(&out, new_side, new_side, comps);
  for (auto _ : state) {
    const int result = scale_image(&in, &out, PROPORTIONAL_SCALE);
    if (result != 0) state.SkipWithError("scale_image failed");
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{side} * side * comps);
  state.counters["out_side"] = new_side;
}
BENCHMARK(BM_scale_image)->Arg(900)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// Every output row pulled and looked at once, with no output record: the scaler's own
// cost. The second argument picks the inner loops: 0 portable, 1 the fastest the
// processor has.
void BM_row_scaler(benchmark::State& state) {
  const int factor = static_cast<int>(state.range(0));
  const ScaleKernel kernel = state.range(1) != 0 ? ScaleKernel::fastest : ScaleKernel::portable;
  image_strct in{};
  BufferGuard in_guard{in};
  fill_source(in);
  const int new_side = (side * factor + 500) / 1000;
  const std::size_t in_step = std::size_t(side) * comps;
  for (auto _ : state) {
    RowScaler scaler{side, side, new_side, new_side, comps, 256, PROPORTIONAL_SCALE, kernel};
    if (scaler.status() != 0) state.SkipWithError("RowScaler refused the sizes");
    const unsigned char* next = in.data;
    for (int r = 0; r < new_side; ++r) {
      const unsigned char* row = scaler.next_row([&] {
        const unsigned char* current = next;
        next += in_step;
        return current;
      });
      benchmark::DoNotOptimize(row);
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t{side} * side * comps);
  state.counters["out_side"] = new_side;
}
BENCHMARK(BM_row_scaler)
    ->ArgsProduct({{900, 500, 2000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
