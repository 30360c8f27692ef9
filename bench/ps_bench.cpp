// Writing a 5000 x 5000 RGB picture (75 MB) as a run-length encoded EPS page
// into a temporary file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/buffer.h"
#include "base/guards.h"
#include "io/ps_writer.h"

namespace {

constexpr int side = 5000;
constexpr int comps = 3;

// Random pixels, or random pixels in runs of 1 to 40 equal ones (a quarter of
// the runs longer than one), so that literal and repeat runs both occur.
void fill_source(image_strct& img, bool with_runs) {
  create_buffer(&img, side, side, comps);
  std::uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  const std::size_t pixels = static_cast<std::size_t>(side) * side;
  for (std::size_t p = 0; p < pixels;) {
    const std::size_t run = with_runs && next() % 4 == 0 ? 1 + next() % 40 : 1;
    unsigned char pixel[comps];
    for (unsigned char& c : pixel) c = static_cast<unsigned char>(next());
    for (std::size_t k = 0; k < run && p < pixels; ++k, ++p)
      for (int c = 0; c < comps; ++c) img.data[p * comps + c] = pixel[c];
  }
}

// The writer announces a colour page on standard output every time: silenced.
struct QuietStdout {
  QuietStdout() : saved(::dup(1)) {
    std::fflush(stdout);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    ::close(null_fd);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
  }
  int saved;
};

void BM_write_ps(benchmark::State& state) {
  image_strct img{};
  BufferGuard guard{img};
  fill_source(img, state.range(0) != 0);
  std::string dir = (std::filesystem::temp_directory_path() / "pelmora-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string file = dir + "/page.ps";
  std::uintmax_t size = 0;
  {
    QuietStdout quiet;
    for (auto _ : state) {
      if (write_ps(&img, file.c_str()) != 0) state.SkipWithError("write_ps failed");
    }
  }
  size = std::filesystem::file_size(file);
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(state.iterations() * std::int64_t{side} * side * comps);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_write_ps)->ArgName("runs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
