// Reading 5000 x 5000 BMP pictures: 24-bit (75 MB of pixels) and 8-bit with a colour table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/guards.h"
#include "io/bmp_reader.h"

namespace {

constexpr int side = 5000;

// Low byte first, the order BMP fields use, whatever the byte order of the machine.
void put16(std::vector<unsigned char>& b, std::uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
void put32(std::vector<unsigned char>& b, std::uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// A Windows BMP of side x side pixels with varied samples; rows padded to 4 bytes.
std::vector<unsigned char> make_bmp(int depth) {
  // Four bytes for each of 256 colours; a 24-bit picture has no table.
  const std::uint32_t table = depth == 8 ? 256 * 4 : 0;
  // Rounded up to a multiple of 4: 15000 bytes at 24 bits and 5000 at 8, so this side needs no
  // padding.
  const std::uint32_t row = (static_cast<std::uint32_t>(side) * depth / 8 + 3) / 4 * 4;
  // The pixels follow the 14-byte file header, the 40-byte info header and the table: 54 or 1078.
  const std::uint32_t offset = 54 + table;
  std::vector<unsigned char> b;
  b.reserve(offset + static_cast<std::size_t>(row) * side);
  b.push_back('B');
  b.push_back('M');
  put32(b, offset + row * side);
  put32(b, 0);
  put32(b, offset);
  put32(b, 40);
  put32(b, side);
  // A positive height means the rows are stored bottom-up.
  put32(b, side);
  put16(b, 1);
  put16(b, static_cast<std::uint32_t>(depth));
  // No compression, an image size of 0 (allowed when uncompressed), 2835 pixels per metre each
  // way, and 0 colours used, which stands for the full 256 at 8 bits.
  for (std::uint32_t v : {0u, 0u, 2835u, 2835u, 0u, 0u}) put32(b, v);
  for (std::uint32_t i = 0; i < table / 4; ++i) {  // a coloured table: the picture stays RGB
    b.push_back(static_cast<unsigned char>(i));
    b.push_back(static_cast<unsigned char>(255 - i));
    // Wraps at 256: entry 37 gives 259, stored as 3.
    b.push_back(static_cast<unsigned char>(i * 7));
    b.push_back(0);
  }
  // The fixed seed makes the same picture in every run, so timings can be compared.
  std::uint32_t state = 12345;
  for (int y = 0; y < side; ++y)
    for (std::uint32_t x = 0; x < row; ++x) {
      state = state * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat after short cycles;
      // the lowest merely alternates.
      b.push_back(static_cast<unsigned char>(state >> 24));
    }
  return b;
}

// The picture as a file in a scratch folder of its own, removed at the end.
class BmpFile {
 public:
  explicit BmpFile(int depth) {
    dir_ = std::filesystem::temp_directory_path() /
           ("pelmora-bmp-bench-" + std::to_string(::getpid()) + "-" + std::to_string(depth));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "picture.bmp").string();
    const std::vector<unsigned char> bytes = make_bmp(depth);
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    // A partly written file would spoil the measurement, so the run ends here.
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
    std::fclose(f);
  }
  ~BmpFile() { std::filesystem::remove_all(dir_); }
  BmpFile(const BmpFile&) = delete;
  BmpFile& operator=(const BmpFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  std::filesystem::path dir_;
  std::string path_;
};

void read_bmp(benchmark::State& state, int depth) {
  // Made before the loop, so generating and writing the file are not timed.
  const BmpFile file{depth};
  for (auto _ : state) {
    // A fresh record and guard for each pass; the guard's destructor runs inside the timed loop.
    image_strct img{};
    BufferGuard guard{img};
    if (read_BMP_file(file.path(), &img) != 0) state.SkipWithError("read failed");
    // Keeps the compiler from treating the result as unused.
    benchmark::DoNotOptimize(img.data);
  }
  // Each pass counts 25 megapixels, and kIsRate divides the total by the time taken: 50 ms a read
  // gives 500.
  state.counters["MP/s"] = benchmark::Counter(double(side) * side / 1e6 * double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

void BM_ReadBmp24(benchmark::State& state) { read_bmp(state, 24); }
void BM_ReadBmp8(benchmark::State& state) { read_bmp(state, 8); }

BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBmp8)->Unit(benchmark::kMillisecond);

}  // namespace
