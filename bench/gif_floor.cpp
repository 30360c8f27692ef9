// The floor of pelmora's default job on a GIF, and the benchmark's GIF files: a plain
// LZW decoder written here and libjpeg, nothing of pelmora's.
//
//   gif_floor rows IN.gif OUT.jpg          decodes a GIF that is not interlaced (its first
//                                          image, global table) and hands each row of RGB
//                                          straight to the JPEG encoder (quality 75, the
//                                          library's defaults), no smoothing
//   gif_floor make IN.jpg OUT.gif [interlaced]  the pixels of a JPEG in 252 colours (6 x 7 x 6
//                                          levels, a 4 x 4 ordered dither), plain or interlaced
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <jpeglib.h>

#include "tests/support/gif_builder.h"

namespace {

// Ends the process with status 2, so the code after a failed check may rely on what was checked.
[[noreturn]] void fail(const char* why) {
  std::fprintf(stderr, "gif_floor: %s\n", why);
  std::exit(2);
}

std::FILE* open_or_fail(const char* name, const char* mode) {
  std::FILE* f = std::fopen(name, mode);
  if (f == nullptr) fail(name);
  return f;
}

// The image data's bytes, sub-block by sub-block, through stdio's buffer.
class DataBlocks {
 public:
  explicit DataBlocks(std::FILE* in) : in_{in} {}
  int byte() {
    if (left_ == 0) {
      // Between sub-blocks the next byte is a count. The zero that closes the data and the end of
      // the file both give -1: the bytes 02 AA BB 00 come out as AA, BB, -1.
      const int count = std::getc(in_);
      if (count <= 0) return -1;
      left_ = count;
    }
    --left_;
    return std::getc(in_);
  }

 private:
  std::FILE* in_;
  int left_ = 0;
};

int rows(const char* in_name, const char* out_name) {
  std::FILE* in = open_or_fail(in_name, "rb");
  unsigned char head[13];
  if (std::fread(head, 1, 13, in) != 13) fail("short header");
  // Zeroed, so an index past the end of a short table is black.
  std::array<std::array<unsigned char, 3>, 256> map{};
  if (head[10] & 0x80) {
    const int entries = 2 << (head[10] & 7);
    for (int i = 0; i < entries; ++i)
      if (std::fread(map[static_cast<std::size_t>(i)].data(), 1, 3, in) != 3) fail("short table");
  }
  int c;
  // An extension is a label byte, then counted sub-blocks up to a zero count. The loop leaves in c
  // the first byte that opens no extension, which must be the image separator.
  while ((c = std::getc(in)) == 0x21) {  // extensions before the image
    std::getc(in);
    for (int n; (n = std::getc(in)) > 0;) std::fseek(in, n, SEEK_CUR);
  }
  unsigned char desc[9];
  if (c != 0x2C || std::fread(desc, 1, 9, in) != 9) fail("no image");
  // Rows reach the encoder in the order they are decoded, so interlaced data (0x40) cannot be
  // taken; 0x80 marks a local table.
  if (desc[8] & 0xC0) fail("interlaced or local table: not this floor's");
  const int width = desc[4] | desc[5] << 8, height = desc[6] | desc[7] << 8;
  const int min_size = std::getc(in);
  // With at most 8 bits the literals stay below 256, so they fit the byte tables and can index
  // map.
  if (min_size < 2 || min_size > 8) fail("code size");

  std::FILE* out = open_or_fail(out_name, "wb");
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, FALSE);
  jpeg_start_compress(&cinfo, TRUE);

  // The textbook decoder: each code's string written back to front from its length.
  const int clear = 1 << min_size, end = clear + 1;
  // Codes have at most 12 bits, hence 4096 entries. An entry is its prefix's string plus one
  // suffix byte; first and length are stored so that neither needs a walk down the chain.
  std::vector<std::uint16_t> prefix(4096);
  std::vector<std::uint8_t> suffix(4096), first(4096);
  std::vector<std::uint16_t> length(4096);
  for (int i = 0; i < clear; ++i) {
    suffix[static_cast<std::size_t>(i)] = first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    length[static_cast<std::size_t>(i)] = 1;
  }
  DataBlocks data{in};
  std::uint32_t bits = 0;
  // Codes start one bit wider than the literals to make room for clear and end. An old of -1 means
  // no code has come since the last clear.
  int have = 0, size = min_size + 1, next = clear + 2, old = -1;
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  std::vector<std::uint8_t> string(4096);
  std::size_t x = 0;
  int y = 0;
  // x and the part-filled row persist between calls, because a code's string may run over the end
  // of a row.
  const auto put = [&](std::uint8_t index) {
    const auto& rgb = map[index];
    row[x * 3] = rgb[0];
    row[x * 3 + 1] = rgb[1];
    row[x * 3 + 2] = rgb[2];
    if (++x == static_cast<std::size_t>(width)) {
      JSAMPROW r = row.data();
      jpeg_write_scanlines(&cinfo, &r, 1);
      x = 0;
      ++y;
    }
  };
  while (y < height) {
    // Codes are packed from the low bit up. With 3-bit codes the byte 0x8C gives 4, then 1, and
    // leaves two bits for the next code.
    while (have < size) {
      const int b = data.byte();
      if (b < 0) fail("data end early");
      bits |= static_cast<std::uint32_t>(b) << have;
      have += 8;
    }
    const int code = static_cast<int>(bits & ((1u << size) - 1));
    bits >>= size;
    have -= size;
    if (code == clear) {
      // The tables need no wiping: next bounds the codes accepted, and an entry is rewritten
      // before it can be used again.
      size = min_size + 1;
      next = clear + 2;
      old = -1;
      continue;
    }
    if (code == end) fail("end code early");
    // A code equal to next is legal, as it names the entry about to be added below. The first code
    // after a clear has no predecessor to extend, so it must be a literal.
    if (code > next || (old < 0 && code >= clear)) fail("corrupt data");
    int in_table = code;
    if (old >= 0 && next < 4096) {
      const auto slot = static_cast<std::size_t>(next);
      const auto o = static_cast<std::size_t>(old);
      prefix[slot] = static_cast<std::uint16_t>(old);
      first[slot] = first[o];
      // When code is the new entry itself, its last byte is the first byte of old's string: with
      // min_size 2, a first code 1 followed by code 6 makes entry 6 the string 1 1.
      suffix[slot] = code < next ? first[static_cast<std::size_t>(code)] : first[o];
      length[slot] = static_cast<std::uint16_t>(length[o] + 1);
      // The width grows as soon as next no longer fits: once slot 7 is filled, next is 8 and 3-bit
      // codes become 4-bit. At 12 bits it stays until a clear.
      if (++next == 1 << size && size < 12) ++size;
    }
    const int n = length[static_cast<std::size_t>(in_table)];
    for (int i = n - 1; i >= 0; --i) {
      string[static_cast<std::size_t>(i)] = suffix[static_cast<std::size_t>(in_table)];
      in_table = prefix[static_cast<std::size_t>(in_table)];
    }
    // The last string may hold more pixels than the picture has left; the surplus is dropped.
    for (int i = 0; i < n && y < height; ++i) put(string[static_cast<std::size_t>(i)]);
    old = code;
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
  std::fclose(in);
  return 0;
}

int make(const char* in_name, const char* out_name, bool interlaced) {
  std::FILE* in = open_or_fail(in_name, "rb");
  jpeg_decompress_struct dinfo{};
  jpeg_error_mgr jerr{};
  dinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&dinfo);
  jpeg_stdio_src(&dinfo, in);
  jpeg_read_header(&dinfo, TRUE);
  dinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&dinfo);
  const int width = static_cast<int>(dinfo.output_width), height = static_cast<int>(dinfo.output_height);
  std::vector<unsigned char> row(static_cast<std::size_t>(width) * 3);
  std::vector<unsigned> pixels;
  pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  static constexpr int dither[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  // v scaled to 0..levels-1, its fraction rounded up where it passes the dither's threshold.
  const auto level = [](int v, int levels, int d) {
    // For v = 128 and 6 levels the scaled value is 2.51: d = 0 adds 1/32 and gives 2, d = 15 adds
    // 31/32 and gives 3. The addend stays below 1, so v = 255 cannot pass the top level.
    return (v * (levels - 1) * 32 + (2 * d + 1) * 255) / (255 * 32);
  };
  for (int y = 0; y < height; ++y) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&dinfo, &r, 1);
    for (int x = 0; x < width; ++x) {
      const int d = dither[y & 3][x & 3];
      const unsigned char* p = row.data() + static_cast<std::size_t>(x) * 3;
      // Levels 2, 3, 1 give (2 * 7 + 3) * 6 + 1 = 103; the largest index is 251.
      pixels.push_back(static_cast<unsigned>((level(p[0], 6, d) * 7 + level(p[1], 7, d)) * 6 + level(p[2], 6, d)));
    }
  }
  jpeg_finish_decompress(&dinfo);
  jpeg_destroy_decompress(&dinfo);
  std::fclose(in);

  std::vector<gif::Rgb> palette;
  // Red outermost and blue innermost, the order the pixel indices were computed in; changing one
  // without the other would scramble the colours.
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 7; ++g)
      for (int b = 0; b < 6; ++b)
        palette.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 255 / 6),
                           static_cast<std::uint8_t>(b * 51)});
  gif::LzwOptions options;
  options.clear_when_full = true;
  const std::vector<std::uint8_t> bytes = gif::picture(width, height, pixels, palette, 8, interlaced, options).bytes();
  std::FILE* out = open_or_fail(out_name, "wb");
  // The close is checked too, since buffered bytes may only fail to reach the file then.
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) fail(out_name);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view job = argc > 1 ? argv[1] : "";
  if (job == "rows" && argc == 4) return rows(argv[2], argv[3]);
  if (job == "make" && (argc == 4 || argc == 5))
    return make(argv[2], argv[3], argc == 5 && std::string_view{argv[4]} == "interlaced");
  fail("usage: gif_floor rows IN.gif OUT.jpg | gif_floor make IN.jpg OUT.gif [interlaced]");
}
