// Decoding speed of the GIF reader: a 2000 x 2000 picture in 256 colours,
// stored plainly and interlaced, read from a file in a fresh scratch folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "io/gif_reader.h"
#include "tests/support/gif_builder.h"

namespace {

// Builds a synthetic 256-colour picture, stores it as two GIF files and times read_GIF_file on
// each. Both benchmarks take their path from the one BenchFiles object behind files() and pass it
// to decode, which holds the timed loop. The pixels come from a fixed seed, so runs can be
// compared.
constexpr int side = 2000;

// A dithered gradient: long smooth runs broken by noise, as in a scanned picture.
std::vector<unsigned> bench_pixels() {
  std::vector<unsigned> pixels;
  pixels.reserve(static_cast<std::size_t>(side) * side);
  std::uint32_t seed = 12345;
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      seed = seed * 1103515245u + 12345u;
      // The gradient reaches 3998 / 16 = 249 in the last corner and the noise adds up to 7, so the
      // sum can be 256; the remainder brings that back to index 0.
      pixels.push_back(static_cast<unsigned>((x + y) / 16 + ((seed >> 16) & 7)) % 256);
    }
  return pixels;
}

std::vector<gif::Rgb> bench_palette() {
  std::vector<gif::Rgb> palette;
  for (unsigned i = 0; i < 256; ++i)
    palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                       static_cast<std::uint8_t>(i * 7)});
  return palette;
}

// The two files, written once into a scratch folder that is removed at exit.
struct BenchFiles {
  std::filesystem::path dir;
  std::string plain, interlaced;
  BenchFiles() {
    // mkdtemp replaces the X characters in place, so dir is taken from pattern only afterwards,
    // and write needs dir set.
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-gif-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    const auto pixels = bench_pixels();
    plain = write("plain.gif", gif::picture(side, side, pixels, bench_palette(), 8, false).bytes());
    // Same pixels and palette as the plain file, so the two timings differ by the interlacing
    // alone.
    interlaced = write("interlaced.gif", gif::picture(side, side, pixels, bench_palette(), 8, true).bytes());
  }
  ~BenchFiles() { std::filesystem::remove_all(dir); }
  std::string write(const char* name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = (dir / name).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
    return path;
  }
};

const BenchFiles& files() {
  // Built on the first call, which happens while decode's argument is evaluated, so making the
  // files is not timed.
  static const BenchFiles instance;
  return instance;
}

void decode(benchmark::State& state, const std::string& path) {
  ScopedGlobal<int> colour{gray_scale, 0};
  ScopedGlobal<int> quiet{debugging, 0};
  for (auto _ : state) {
    // A fresh zeroed image for each pass, so no pass starts with the last one's buffer.
    image_strct img{};
    BufferGuard guard{img};
    if (read_GIF_file(path.c_str(), &img) != 0) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(img.data);
  }
  const double pixels = static_cast<double>(side) * side;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pixels));
  // The counter is multiplied by the iterations and divided by the time: 4 megapixels at 10 ms a
  // pass show as 400.
  state.counters["MP/s"] =
      benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_GifDecodePlain(benchmark::State& state) { decode(state, files().plain); }
void BM_GifDecodeInterlaced(benchmark::State& state) { decode(state, files().interlaced); }

}  // namespace

BENCHMARK(BM_GifDecodePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GifDecodeInterlaced)->Unit(benchmark::kMillisecond);
