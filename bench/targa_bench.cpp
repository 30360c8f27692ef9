// Reading 5000 x 5000 Targa pictures: 24-bit raw, 24-bit run-length encoded and
// 8-bit colour-mapped. Reported as megapixels per second.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "base/guards.h"
#include "io/targa_reader.h"

namespace {

// Builds three Targa files in memory, writes each to a scratch folder and times read_TARGA_file on
// it. One pixel formula, sample, feeds all three, so the two 24-bit files hold the same picture
// and differ only in coding. Each benchmark keeps its path in a static, so its file is made once,
// outside the timed loop, even when the library calls the function again.
constexpr int side = 5000;

// Fills the 18-byte Targa header; 16-bit fields go low byte first, so side 5000 (0x1388) becomes
// 0x88, 0x13. The final 0x20 puts the first row at the top.
std::vector<std::uint8_t> header(int subtype, int bits, int maplen) {
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  return {0, static_cast<std::uint8_t>(maplen > 0 ? 1 : 0), static_cast<std::uint8_t>(subtype),
          0, 0, lo(maplen), hi(maplen), static_cast<std::uint8_t>(maplen > 0 ? 24 : 0),
          0, 0, 0, 0, lo(side), hi(side), lo(side), hi(side),
          static_cast<std::uint8_t>(bits), 0x20};
}

// A picture of bands 1 to 16 pixels wide with a speckle now and then, so that
// the run-length file mixes run and literal packets as photographs and drawings do.
std::uint8_t sample(int x, int y, int c) {
  const int band = (x + 3 * y) / (1 + (y % 16));
  // As 7 and 29 share no factor, a speckle falls on every 29th pixel of a row.
  if ((x * 7 + y * 13) % 29 == 0) return static_cast<std::uint8_t>(x * 31 + c);
  return static_cast<std::uint8_t>(band * 11 + c * 50);
}

std::vector<std::uint8_t> raw_24bit() {
  std::vector<std::uint8_t> f = header(2, 24, 0);
  f.reserve(f.size() + std::size_t{side} * side * 3);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x)
      for (int c = 0; c < 3; ++c) f.push_back(sample(x, y, c));
  return f;
}

std::vector<std::uint8_t> rle_24bit() {
  std::vector<std::uint8_t> f = header(10, 24, 0);
  // Packs the three samples into one integer so that pixels compare in one step; put writes them
  // back in the order raw_24bit uses.
  const auto pixel = [](int i) {
    const int x = i % side, y = i / side;
    return std::uint32_t{sample(x, y, 0)} | std::uint32_t{sample(x, y, 1)} << 8 |
           std::uint32_t{sample(x, y, 2)} << 16;
  };
  const auto put = [&f](std::uint32_t p) {
    f.push_back(static_cast<std::uint8_t>(p));
    f.push_back(static_cast<std::uint8_t>(p >> 8));
    f.push_back(static_cast<std::uint8_t>(p >> 16));
  };
  const int total = side * side;
  int i = 0;
  while (i < total) {
    // Packets hold 1 to 128 pixels and may cross row ends, as i counts through the whole picture.
    int run = 1;
    while (i + run < total && run < 128 && pixel(i + run) == pixel(i)) ++run;
    if (run > 1) {
      f.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
      put(pixel(i));
      i += run;
      continue;
    }
    // A literal stops before a pixel that equals its successor, leaving that pair to start a run.
    // A B C C gives 0x01 A B, then 0x81 C.
    int literal = 1;
    while (i + literal < total && literal < 128 &&
           (i + literal + 1 >= total || pixel(i + literal) != pixel(i + literal + 1)))
      ++literal;
    f.push_back(static_cast<std::uint8_t>(literal - 1));
    for (int k = 0; k < literal; ++k) put(pixel(i + k));
    i += literal;
  }
  return f;
}

std::vector<std::uint8_t> mapped_8bit() {
  std::vector<std::uint8_t> f = header(1, 8, 256);
  for (int i = 0; i < 256; ++i) {
    f.push_back(static_cast<std::uint8_t>(255 - i));
    // Wraps past 255: entry 86 gets 258 - 256 = 2.
    f.push_back(static_cast<std::uint8_t>(i * 3));
    f.push_back(static_cast<std::uint8_t>(i));
  }
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) f.push_back(sample(x, y, 0));
  return f;
}

// The pictures live in a scratch folder of their own for the whole run.
class Scratch {
 public:
  // The process id in the name keeps simultaneous runs apart.
  Scratch()
      : dir_(std::filesystem::temp_directory_path() /
             ("pelmora-targa-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
  }
  ~Scratch() { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const std::string path = (dir_ / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are handed over
    // before the path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

 private:
  std::filesystem::path dir_;
};

const Scratch& scratch() {
  // Made on first use and destroyed at normal exit, which removes the folder.
  static const Scratch s;
  return s;
}

// The reader's size lines would fill the report: standard output goes to
// /dev/null while a picture is read.
int read_quietly(const std::string& path, image_strct* img) {
  // Text already buffered must leave before descriptor 1 is switched, or it would go to /dev/null
  // too.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);
  const int status = read_TARGA_file(path.c_str(), img);
  // Pushes the reader's buffered text out while descriptor 1 still points at /dev/null.
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null_fd);
  return status;
}

void read_picture(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    image_strct img{};
    // Declared after img, so it is destroyed first, on the break as well.
    BufferGuard guard{img};
    if (read_quietly(path, &img) != 0) {
      state.SkipWithError("the picture did not read");
      break;
    }
    benchmark::DoNotOptimize(img.data);
  }
  // Each pass counts 25 megapixels; 10 passes in 2 seconds report 125.
  state.counters["Mpixels/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * side * side / 1e6, benchmark::Counter::kIsRate);
}

void BM_TargaRaw24(benchmark::State& state) {
  static const std::string path = scratch().write("raw24.tga", raw_24bit());
  read_picture(state, path);
}

void BM_TargaRle24(benchmark::State& state) {
  static const std::string path = scratch().write("rle24.tga", rle_24bit());
  read_picture(state, path);
}

void BM_TargaMapped8(benchmark::State& state) {
  static const std::string path = scratch().write("mapped8.tga", mapped_8bit());
  read_picture(state, path);
}

}  // namespace

// Real time makes the rate count waiting on the file, not just processor time.
BENCHMARK(BM_TargaRaw24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TargaRle24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TargaMapped8)->Unit(benchmark::kMillisecond)->UseRealTime();
