// The floors the whole-run benchmark measures pelmora against: the least work each
// job needs, written plainly and carefully with libjpeg and nothing of pelmora's.
//
//   floors block IN.jpg OUT.jpg      decode into one block, then encode it
//   floors stream IN.jpg OUT.jpg     rows straight from the decoder to the encoder
//   floors stream3x3 IN OUT          the same with a plain 3 x 3 smoothing on a ring of rows
//   floors stream2 IN OUT            rows from a decoding thread to an encoding thread
//   floors cropscale IN OUT          rows cropped by 100 at each side, smoothed 3 x 3 and
//                                    shrunk to 0.9 by area averaging, then encoded
//   floors raw IN.bmp|IN.tga OUT     the pixels of an uncompressed 24-bit BMP or Targa, or of
//                                    a 32-bit BMP with blue, green, red, alpha bytes
//                                    read as they lie in the file, then encoded
//   floors make-bmp IN.jpg OUT.bmp   the benchmark's BMP and Targa of a JPEG's pixels
//   floors make-bmp32 IN.jpg OUT.bmp a 32-bit V5 BMP (bit fields, opaque alpha) of them
//   floors make-tga IN.jpg OUT.tga
//   floors make-gray IN.jpg OUT.jpg  a gray JPEG of a JPEG's pixels
//   floors cmyk IN.jpg OUT.jpg       a CMYK JPEG decoded as CMYK, turned into RGB by the
//                                    Adobe rule row by row, then encoded
//   floors make-cmyk IN.jpg OUT.jpg  a CMYK JPEG of a JPEG's pixels, with an Adobe marker
//   floors make-orient6 IN OUT.jpg   the JPEG with an EXIF block of orientation 6 added
//   floors start                     nothing: the start-up of a program that loads
//                                    libjpeg and the C++ library, as pelmora once did
// Encoding is at quality 75 with the library's defaults, as pelmora's is.
#include <sys/mman.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace {

[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "floors: %s\n", why);
  std::exit(2);
}

std::FILE* open_or_fail(const char* name, const char* mode) {
  std::FILE* f = std::fopen(name, mode);
  if (f == nullptr) fail(name);
  return f;
}

// A big block as pelmora gets one: 2 MB aligned and backed by huge pages, not zeroed.
unsigned char* big_block(std::size_t bytes) {
  constexpr std::size_t huge = std::size_t{2} << 20;
  const std::size_t rounded = (bytes + huge - 1) / huge * huge;
  auto* block = static_cast<unsigned char*>(std::aligned_alloc(huge, rounded));
  if (block == nullptr) fail("no memory");
  ::madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}

struct Decoder {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  std::FILE* file;
  int width = 0, height = 0, comps = 0;
  explicit Decoder(const char* name) : file{open_or_fail(name, "rb")} {
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    cinfo.do_block_smoothing = FALSE;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    comps = cinfo.output_components;
  }
  ~Decoder() {
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
  }
  std::size_t row_bytes() const { return static_cast<std::size_t>(width) * comps; }
  // Up to 16 rows a call, as many as the library gives at once.
  int read(unsigned char** rows, int count) {
    return static_cast<int>(jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count)));
  }
};

struct Encoder {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  std::FILE* file;
  Encoder(const char* name, int width, int height, int comps) : file{open_or_fail(name, "wb")} {
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = comps;
    cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
  }
  ~Encoder() {
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
  }
  void write(unsigned char** rows, int count) {
    jpeg_write_scanlines(&cinfo, rows, static_cast<JDIMENSION>(count));
  }
};

void block_job(const char* in, const char* out) {
  int width, height, comps;
  unsigned char* block;
  {
    Decoder d{in};
    width = d.width, height = d.height, comps = d.comps;
    block = big_block(d.row_bytes() * static_cast<std::size_t>(height));
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
      unsigned char* rows[16];
      for (int i = 0; i < 16; ++i) rows[i] = block + (d.cinfo.output_scanline + i) * d.row_bytes();
      const int left = height - static_cast<int>(d.cinfo.output_scanline);
      d.read(rows, left < 16 ? left : 16);
    }
  }
  Encoder e{out, width, height, comps};
  const std::size_t row = static_cast<std::size_t>(width) * comps;
  for (int y = 0; y < height; y += 16) {
    unsigned char* rows[16];
    const int n = height - y < 16 ? height - y : 16;
    for (int i = 0; i < n; ++i) rows[i] = block + (y + i) * row;
    e.write(rows, n);
  }
  std::free(block);
}

void stream_job(const char* in, const char* out) {
  Decoder d{in};
  Encoder e{out, d.width, d.height, d.comps};
  std::vector<unsigned char> buf(d.row_bytes() * 16);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    unsigned char* rows[16];
    for (int i = 0; i < 16; ++i) rows[i] = buf.data() + i * d.row_bytes();
    const int got = d.read(rows, 16);
    e.write(rows, got);
  }
}

// The plain 3 x 3 rule with the default weights (184 and 9 out of 256): edges copied.
// The sums fit 16 bits (9 * 8 * 255 + 184 * 255 + 127 < 65536), which lets the
// compiler work on many samples at once.
void smooth_row(const unsigned char* __restrict above, const unsigned char* __restrict row,
                const unsigned char* __restrict below, unsigned char* __restrict out,
                std::size_t bytes, std::size_t comps) {
  std::memcpy(out, row, comps);
  for (std::size_t i = comps; i + comps < bytes; ++i) {
    const std::uint16_t s = static_cast<std::uint16_t>(
        above[i - comps] + above[i] + above[i + comps] + row[i - comps] + row[i + comps] +
        below[i - comps] + below[i] + below[i + comps]);
    out[i] = static_cast<unsigned char>(static_cast<std::uint16_t>(9 * s + 184 * row[i] + 127) >> 8);
  }
  std::memcpy(out + bytes - comps, row + bytes - comps, comps);
}

// Rows through a ring of three: each row smoothed once the row below it has come.
class SmoothedStream {
 public:
  SmoothedStream(int width, int height, int comps)
      : bytes_{static_cast<std::size_t>(width) * comps}, comps_{static_cast<std::size_t>(comps)},
        height_{height}, ring_(3 * bytes_), out_(bytes_) {}
  unsigned char* slot(int row) { return ring_.data() + static_cast<std::size_t>(row % 3) * bytes_; }
  // The smoothed row `row`, once input rows up to row + 1 are in the ring.
  const unsigned char* smoothed(int row) {
    if (row == 0 || row == height_ - 1) return slot(row);
    smooth_row(slot(row - 1), slot(row), slot(row + 1), out_.data(), bytes_, comps_);
    return out_.data();
  }

 private:
  std::size_t bytes_, comps_;
  int height_;
  std::vector<unsigned char> ring_, out_;
};

void stream3x3_job(const char* in, const char* out) {
  Decoder d{in};
  Encoder e{out, d.width, d.height, d.comps};
  SmoothedStream s{d.width, d.height, d.comps};
  for (int r = 0; r < d.height; ++r) {
    unsigned char* row = s.slot(r);
    d.read(&row, 1);
    if (r >= 1) {
      unsigned char* done = const_cast<unsigned char*>(s.smoothed(r - 1));
      e.write(&done, 1);
    }
  }
  unsigned char* last = const_cast<unsigned char*>(s.smoothed(d.height - 1));
  e.write(&last, 1);
}

// Blocks of rows handed from one thread to the other through a bounded ring.
class Ring {
 public:
  Ring(std::size_t block_bytes, int blocks) : bytes_{block_bytes}, n_{blocks}, data_(block_bytes * blocks), rows_(blocks) {}
  unsigned char* to_fill() {
    std::unique_lock l{m_};
    cv_.wait(l, [&] { return full_ < n_; });
    return data_.data() + static_cast<std::size_t>((head_ + full_) % n_) * bytes_;
  }
  void filled(int rows) {
    {
      std::lock_guard l{m_};
      rows_[(head_ + full_) % n_] = rows;
      ++full_;
    }
    cv_.notify_all();
  }
  // The oldest block and its row count; 0 rows at the end.
  unsigned char* oldest(int* rows) {
    std::unique_lock l{m_};
    cv_.wait(l, [&] { return full_ > 0; });
    *rows = rows_[head_];
    return data_.data() + static_cast<std::size_t>(head_) * bytes_;
  }
  void done() {
    {
      std::lock_guard l{m_};
      head_ = (head_ + 1) % n_;
      --full_;
    }
    cv_.notify_all();
  }

 private:
  std::size_t bytes_;
  int n_;
  std::vector<unsigned char> data_;
  std::vector<int> rows_;
  std::mutex m_;
  std::condition_variable cv_;
  int head_ = 0, full_ = 0;
};

void stream2_job(const char* in, const char* out) {
  Decoder d{in};
  constexpr int block_rows = 16;
  Ring ring{d.row_bytes() * block_rows, 4};
  std::thread encoding{[&] {
    Encoder e{out, d.width, d.height, d.comps};
    for (;;) {
      int n = 0;
      unsigned char* block = ring.oldest(&n);
      if (n == 0) break;
      unsigned char* rows[block_rows];
      for (int i = 0; i < n; ++i) rows[i] = block + i * d.row_bytes();
      e.write(rows, n);
      ring.done();
    }
  }};
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    unsigned char* block = ring.to_fill();
    unsigned char* rows[block_rows];
    for (int i = 0; i < block_rows; ++i) rows[i] = block + i * d.row_bytes();
    int got = 0;
    while (got < block_rows && d.cinfo.output_scanline < d.cinfo.output_height)
      got += d.read(rows + got, block_rows - got);
    ring.filled(got);
  }
  ring.to_fill();
  ring.filled(0);
  encoding.join();
}

// Area averaging to 0.9, rows first: every output row is the weighted sum of the input
// rows it covers, every output sample that of the columns, in 1/4096 fixed point.
class Shrink {
 public:
  Shrink(int width, int height, int new_width, int new_height, int comps)
      : w_{width}, h_{height}, nw_{new_width}, nh_{new_height}, c_{comps},
        acc_(static_cast<std::size_t>(width) * comps), out_(static_cast<std::size_t>(new_width) * comps) {
    // Column spans: output column j covers input columns [j * w / nw, (j + 1) * w / nw).
    for (int j = 0; j < nw_; ++j) {
      const double a = double(j) * w_ / nw_, b = double(j + 1) * w_ / nw_;
      Span s;
      s.first = static_cast<int>(a);
      for (int x = s.first; x < b && x < w_; ++x) {
        const double lo = x > a ? x : a, hi = x + 1 < b ? x + 1 : b;
        s.weights.push_back(static_cast<int>((hi - lo) / (b - a) * 4096 + 0.5));
      }
      // A shrink by more than a half covers at most two input columns: two taps, the
      // second one of weight 0 where a column is covered by one.
      if (s.weights.size() > 2) fail("the floor shrinks by at most a half");
      s.weights.resize(2, 0);
      if (s.first + 1 >= w_) s.first = w_ - 2;
      first_.push_back(static_cast<std::size_t>(s.first) * static_cast<std::size_t>(c_));
      w0_.push_back(s.weights[0]);
      w1_.push_back(s.weights[1]);
    }
  }
  // Feeds input row y; returns the output row it completes, or null.
  const unsigned char* add(int y, const unsigned char* row) {
    if (done()) return nullptr;
    const double a = double(out_row_) * h_ / nh_, b = double(out_row_ + 1) * h_ / nh_;
    const double lo = y > a ? y : a, hi = y + 1 < b ? y + 1 : b;
    const int weight = static_cast<int>((hi - lo) / (b - a) * 4096 + 0.5);
    // Locals, not members: a row of bytes may alias anything, so the compiler would
    // reload the vector's bounds in every step and give up vectorising.
    std::int32_t* const acc = acc_.data();
    std::uint8_t* const column = column_.data();
    const std::size_t n = acc_.size();
    for (std::size_t i = 0; i < n; ++i) acc[i] += weight * row[i];
    if (y + 1 < b && y + 1 < h_) return nullptr;
    // The vertical average in 8 bits, then the horizontal one from it.
    for (std::size_t i = 0; i < n; ++i) {
      column[i] = static_cast<std::uint8_t>((acc[i] + 2048) >> 12);
      acc[i] = 0;
    }
    unsigned char* const out = out_.data();
    const std::size_t* const first = first_.data();
    const int* const w0 = w0_.data();
    const int* const w1 = w1_.data();
    const int c = c_;
    // The weights of a column add up to 4096 (give or take the rounding of each), so
    // no result passes 255.
    if (c == 3) {
      for (int j = 0; j < nw_; ++j) {
        const std::uint8_t* base = column + first[j];
        unsigned char* o = out + static_cast<std::size_t>(j) * 3;
        o[0] = static_cast<unsigned char>((2048 + w0[j] * base[0] + w1[j] * base[3]) >> 12);
        o[1] = static_cast<unsigned char>((2048 + w0[j] * base[1] + w1[j] * base[4]) >> 12);
        o[2] = static_cast<unsigned char>((2048 + w0[j] * base[2] + w1[j] * base[5]) >> 12);
      }
    } else {
      for (int j = 0; j < nw_; ++j) {
        const std::uint8_t* base = column + first[j];
        for (int k = 0; k < c; ++k)
          out[static_cast<std::size_t>(j) * c + k] =
              static_cast<unsigned char>((2048 + w0[j] * base[k] + w1[j] * base[k + c]) >> 12);
      }
    }
    ++out_row_;
    return out_.data();
  }
  bool done() const { return out_row_ >= nh_; }

 private:
  struct Span {
    int first = 0;
    std::vector<int> weights;
  };
  int w_, h_, nw_, nh_, c_;
  int out_row_ = 0;
  std::vector<std::int32_t> acc_;
  std::vector<std::uint8_t> column_ = std::vector<std::uint8_t>(acc_.size());
  std::vector<unsigned char> out_;
  std::vector<std::size_t> first_;  // each output column's first input sample
  std::vector<int> w0_, w1_;         // the weights of its two columns
};

void cropscale_job(const char* in, const char* out) {
  Decoder d{in};
  constexpr int crop = 100;
  const int w = d.width - 2 * crop, h = d.height - 2 * crop;
  const int nw = (w * 900 + 500) / 1000, nh = (h * 900 + 500) / 1000;
  Encoder e{out, nw, nh, d.comps};
  SmoothedStream s{w, h, d.comps};
  Shrink shrink{w, h, nw, nh, d.comps};
  std::vector<unsigned char> full(d.row_bytes());
  const std::size_t cropped = static_cast<std::size_t>(w) * d.comps;
  const auto feed = [&](int r) {
    unsigned char* row = const_cast<unsigned char*>(shrink.add(r, s.smoothed(r)));
    if (row != nullptr) e.write(&row, 1);
  };
  for (int y = 0; y < d.height; ++y) {
    unsigned char* row = full.data();
    d.read(&row, 1);
    const int r = y - crop;
    if (r < 0 || r >= h) continue;
    std::memcpy(s.slot(r), full.data() + static_cast<std::size_t>(crop) * d.comps, cropped);
    if (r >= 1) feed(r - 1);
  }
  feed(h - 1);
}

// The pixel rows of an uncompressed 24-bit BMP (bottom-up) or Targa (bit 5: top-down).
void raw_job(const char* in, const char* out) {
  std::FILE* f = open_or_fail(in, "rb");
  unsigned char head[54];
  if (std::fread(head, 1, 18, f) != 18) fail("short file");
  const bool bmp = head[0] == 'B';
  int width, height;
  long offset;
  bool bottom_up;
  std::size_t pixel_bytes = 3;  // 4: a 32-bit BMP, blue, green, red and an alpha byte
  if (bmp) {
    if (std::fread(head + 18, 1, 36, f) != 36) fail("short file");
    offset = head[10] | head[11] << 8 | head[12] << 16 | head[13] << 24;
    width = head[18] | head[19] << 8 | head[20] << 16 | head[21] << 24;
    height = head[22] | head[23] << 8 | head[24] << 16 | head[25] << 24;
    bottom_up = true;
    if (head[28] == 32) pixel_bytes = 4;
  } else {
    width = head[12] | head[13] << 8;
    height = head[14] | head[15] << 8;
    offset = 18 + head[0];
    bottom_up = (head[17] & 0x20) == 0;
  }
  const std::size_t file_row =
      (static_cast<std::size_t>(width) * pixel_bytes + (bmp ? 3 : 0)) / (bmp ? 4 : 1) * (bmp ? 4 : 1);
  const std::size_t row = static_cast<std::size_t>(width) * 3;
  unsigned char* block = big_block(row * static_cast<std::size_t>(height));
  std::fseek(f, offset, SEEK_SET);
  std::vector<unsigned char> line(file_row);
  for (int y = 0; y < height; ++y) {
    if (std::fread(line.data(), 1, file_row, f) != file_row) fail("short file");
    unsigned char* dst = block + static_cast<std::size_t>(bottom_up ? height - 1 - y : y) * row;
    for (std::size_t x = 0, in = 0; x < row; x += 3, in += pixel_bytes) {
      dst[x] = line[in + 2];
      dst[x + 1] = line[in + 1];
      dst[x + 2] = line[in];
    }
  }
  std::fclose(f);
  Encoder e{out, width, height, 3};
  for (int y = 0; y < height; ++y) {
    unsigned char* r = block + static_cast<std::size_t>(y) * row;
    e.write(&r, 1);
  }
  std::free(block);
}

void put16(std::FILE* f, unsigned v) { std::fputc(v & 0xFF, f), std::fputc(v >> 8 & 0xFF, f); }
void put32(std::FILE* f, unsigned v) { put16(f, v & 0xFFFF), put16(f, v >> 16); }

void make_job(const char* in, const char* out, bool bmp) {
  Decoder d{in};
  if (d.comps != 3) fail("a colour JPEG is needed");
  std::FILE* f = open_or_fail(out, "wb");
  const std::size_t row = d.row_bytes();
  const std::size_t file_row = bmp ? (row + 3) / 4 * 4 : row;
  if (bmp) {
    std::fputc('B', f), std::fputc('M', f);
    put32(f, static_cast<unsigned>(54 + file_row * d.height)), put32(f, 0), put32(f, 54);
    put32(f, 40), put32(f, static_cast<unsigned>(d.width)), put32(f, static_cast<unsigned>(d.height));
    put16(f, 1), put16(f, 24);
    for (int i = 0; i < 6; ++i) put32(f, 0);
  } else {
    const unsigned char head[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    static_cast<unsigned char>(d.width), static_cast<unsigned char>(d.width >> 8),
                                    static_cast<unsigned char>(d.height), static_cast<unsigned char>(d.height >> 8),
                                    24, 0x20};
    std::fwrite(head, 1, 18, f);
  }
  std::vector<unsigned char> all(row * static_cast<std::size_t>(d.height));
  for (int y = 0; y < d.height; ++y) {
    unsigned char* r = all.data() + static_cast<std::size_t>(y) * row;
    d.read(&r, 1);
  }
  std::vector<unsigned char> line(file_row, 0);
  for (int y = 0; y < d.height; ++y) {
    const unsigned char* r = all.data() + static_cast<std::size_t>(bmp ? d.height - 1 - y : y) * row;
    for (std::size_t x = 0; x < row; x += 3) {
      line[x] = r[x + 2];
      line[x + 1] = r[x + 1];
      line[x + 2] = r[x];
    }
    std::fwrite(line.data(), 1, file_row, f);
  }
  std::fclose(f);
}

// A 32-bit BMP of a JPEG's pixels as screenshots are written: a V5 header, BI_BITFIELDS
// with the masks of blue, green, red and alpha bytes, every pixel opaque.
void make_bmp32_job(const char* in, const char* out) {
  Decoder d{in};
  if (d.comps != 3) fail("a colour JPEG is needed");
  std::FILE* f = open_or_fail(out, "wb");
  const std::size_t row = d.row_bytes();
  const std::size_t file_row = static_cast<std::size_t>(d.width) * 4;
  const unsigned offset = 14 + 124;
  std::fputc('B', f), std::fputc('M', f);
  put32(f, static_cast<unsigned>(offset + file_row * d.height)), put32(f, 0), put32(f, offset);
  put32(f, 124), put32(f, static_cast<unsigned>(d.width)), put32(f, static_cast<unsigned>(d.height));
  put16(f, 1), put16(f, 32);
  put32(f, 3), put32(f, static_cast<unsigned>(file_row * d.height)), put32(f, 2835), put32(f, 2835);
  put32(f, 0), put32(f, 0);
  put32(f, 0x00FF0000), put32(f, 0x0000FF00), put32(f, 0x000000FF), put32(f, 0xFF000000);
  put32(f, 0x73524742);                       // colour space "sRGB"
  for (int i = 0; i < 12; ++i) put32(f, 0);  // end points and gammas
  put32(f, 4), put32(f, 0), put32(f, 0), put32(f, 0);  // intent, no profile, reserved
  std::vector<unsigned char> all(row * static_cast<std::size_t>(d.height));
  for (int y = 0; y < d.height; ++y) {
    unsigned char* r = all.data() + static_cast<std::size_t>(y) * row;
    d.read(&r, 1);
  }
  std::vector<unsigned char> line(file_row, 255);
  for (int y = 0; y < d.height; ++y) {
    const unsigned char* r = all.data() + static_cast<std::size_t>(d.height - 1 - y) * row;
    for (std::size_t x = 0, o = 0; x < row; x += 3, o += 4) {
      line[o] = r[x + 2];
      line[o + 1] = r[x + 1];
      line[o + 2] = r[x];
    }
    std::fwrite(line.data(), 1, file_row, f);
  }
  std::fclose(f);
}

void make_gray_job(const char* in, const char* out) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  std::FILE* f = open_or_fail(in, "rb");
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&cinfo);
  Encoder e{out, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height), 1};
  std::vector<unsigned char> row(cinfo.output_width);
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* r = row.data();
    jpeg_read_scanlines(&cinfo, &r, 1);
    e.write(&r, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
}

// The least a CMYK picture costs: the library's CMYK rows, Adobe's rule per sample
// (inverted inks multiply through), the encoder.
void cmyk_job(const char* in, const char* out) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  std::FILE* f = open_or_fail(in, "rb");
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f);
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_CMYK;
  cinfo.do_block_smoothing = FALSE;
  jpeg_start_decompress(&cinfo);
  const std::size_t width = cinfo.output_width;
  Encoder e{out, static_cast<int>(width), static_cast<int>(cinfo.output_height), 3};
  std::vector<unsigned char> cmyk(width * 4 * 16), rgb(width * 3 * 16);
  while (cinfo.output_scanline < cinfo.output_height) {
    unsigned char* rows[16];
    unsigned char* out_rows[16];
    for (int i = 0; i < 16; ++i) {
      rows[i] = cmyk.data() + i * width * 4;
      out_rows[i] = rgb.data() + i * width * 3;
    }
    const int got = static_cast<int>(jpeg_read_scanlines(&cinfo, rows, 16));
    for (int i = 0; i < got; ++i)
      for (std::size_t x = 0; x < width; ++x) {
        const unsigned char* p = rows[i] + x * 4;
        unsigned char* q = out_rows[i] + x * 3;
        const unsigned k = p[3];
        q[0] = static_cast<unsigned char>((p[0] * k + 127) / 255);
        q[1] = static_cast<unsigned char>((p[1] * k + 127) / 255);
        q[2] = static_cast<unsigned char>((p[2] * k + 127) / 255);
      }
    e.write(out_rows, got);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  std::fclose(f);
}

// Inks as print software stores them with an Adobe marker (inverted): the picture's
// R, G, B with no black ink, so the picture looks as the JPEG does.
void make_cmyk_job(const char* in, const char* out) {
  Decoder d{in};
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  std::FILE* f = open_or_fail(out, "wb");
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = static_cast<JDIMENSION>(d.width);
  cinfo.image_height = static_cast<JDIMENSION>(d.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_CMYK);
  jpeg_set_quality(&cinfo, 90, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<unsigned char> row(d.row_bytes()), inks(static_cast<std::size_t>(d.width) * 4);
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    unsigned char* r = row.data();
    d.read(&r, 1);
    for (int x = 0; x < d.width; ++x) {
      std::memcpy(&inks[x * 4], &row[x * 3], 3);
      inks[x * 4 + 3] = 255;
    }
    unsigned char* i = inks.data();
    jpeg_write_scanlines(&cinfo, &i, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

// The same file with an EXIF APP1 block (little-endian, IFD0 holding Orientation 6)
// right after its start-of-image marker.
void make_orient6_job(const char* in, const char* out) {
  std::FILE* f = open_or_fail(in, "rb");
  std::vector<unsigned char> bytes;
  unsigned char chunk[1 << 16];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  if (bytes.size() < 2) fail("no JPEG");
  const unsigned char app1[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
  std::FILE* o = open_or_fail(out, "wb");
  std::fwrite(bytes.data(), 1, 2, o);
  std::fwrite(app1, 1, sizeof app1, o);
  std::fwrite(bytes.data() + 2, 1, bytes.size() - 2, o);
  std::fclose(o);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string{argv[1]} == "start") return 0;
  if (argc != 4) fail("usage: floors block|stream|stream3x3|stream2|cropscale|raw|make-bmp|make-bmp32|make-tga|make-gray|cmyk|make-cmyk|make-orient6 IN OUT");
  const std::string job = argv[1];
  if (job == "block") block_job(argv[2], argv[3]);
  else if (job == "stream") stream_job(argv[2], argv[3]);
  else if (job == "stream3x3") stream3x3_job(argv[2], argv[3]);
  else if (job == "stream2") stream2_job(argv[2], argv[3]);
  else if (job == "cropscale") cropscale_job(argv[2], argv[3]);
  else if (job == "raw") raw_job(argv[2], argv[3]);
  else if (job == "make-bmp") make_job(argv[2], argv[3], true);
  else if (job == "make-bmp32") make_bmp32_job(argv[2], argv[3]);
  else if (job == "make-tga") make_job(argv[2], argv[3], false);
  else if (job == "make-gray") make_gray_job(argv[2], argv[3]);
  else if (job == "cmyk") cmyk_job(argv[2], argv[3]);
  else if (job == "make-cmyk") make_cmyk_job(argv[2], argv[3]);
  else if (job == "make-orient6") make_orient6_job(argv[2], argv[3]);
  else fail("unknown job");
  return 0;
}
