// The floor of pelmora's default job on an RGB PNG, and the benchmark's PNG files:
// libspng and libjpeg used plainly, nothing of pelmora's.
//
//   png_floor rows IN.png OUT.jpg        libspng decodes rows to 8-bit RGB and hands each
//                                        straight to the JPEG encoder (quality 75, the
//                                        library's defaults), no smoothing; an interlaced
//                                        picture is decoded into one block first
//   png_floor make IN.jpg OUT.png [adam7]  the pixels of a JPEG as an RGB PNG (zlib level 6),
//                                        plain or Adam7 interlaced
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <spng.h>

namespace {

// Ends the process with status 2. An spng_error of 0 means the failure did not come from libspng,
// and only the reason is printed.
[[noreturn]] void fail(const char* why, int spng_error = 0) {
  std::fprintf(stderr, "png_floor: %s%s%s\n", why, spng_error ? ": " : "", spng_error ? spng_strerror(spng_error) : "");
  std::exit(2);
}

std::FILE* open_or_fail(const char* name, const char* mode) {
  std::FILE* f = std::fopen(name, mode);
  if (f == nullptr) fail(name);
  return f;
}

// SPNG_EOI passes as success because spng_decode_row returns it along with the last row.
void check(int spng_error, const char* what) {
  if (spng_error != 0 && spng_error != SPNG_EOI) fail(what, spng_error);
}

int rows(const char* in_name, const char* out_name) {
  std::FILE* in = open_or_fail(in_name, "rb");
  spng_ctx* ctx = spng_ctx_new(0);
  if (ctx == nullptr) fail("no decoder");
  // A checksum mismatch in a critical chunk is an error, while a damaged ancillary chunk is
  // dropped. Set before anything is read so that it covers the whole file.
  spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD);
  spng_set_png_file(ctx, in);
  spng_ihdr ihdr{};
  // Reads only as far as the header is needed, which gives the encoder its dimensions before any
  // pixel is decoded.
  check(spng_get_ihdr(ctx, &ihdr), "header");
  const std::size_t width = ihdr.width, height = ihdr.height, stride = width * 3;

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

  if (ihdr.interlace_method == SPNG_INTERLACE_NONE) {
    std::vector<unsigned char> row(stride);
    // With no buffer and the progressive flag this call only prepares the decoder; the pixels come
    // from spng_decode_row below.
    check(spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGB8, SPNG_DECODE_PROGRESSIVE), "decode");
    jpeg_start_compress(&cinfo, TRUE);
    for (std::size_t y = 0; y < height; ++y) {
      check(spng_decode_row(ctx, row.data(), stride), "row");
      JSAMPROW p = row.data();
      jpeg_write_scanlines(&cinfo, &p, 1);
    }
  } else {
    // Adam7 spreads a row's pixels over several passes, so rows are complete only at the end and
    // the whole picture has to be held in memory. In RGB8 its rows lie stride bytes apart, which
    // the loop below relies on.
    std::size_t size = 0;
    check(spng_decoded_image_size(ctx, SPNG_FMT_RGB8, &size), "size");
    std::vector<unsigned char> block(size);
    check(spng_decode_image(ctx, block.data(), size, SPNG_FMT_RGB8, 0), "decode");
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW p = block.data() + std::size_t{cinfo.next_scanline} * stride;
      jpeg_write_scanlines(&cinfo, &p, 1);
    }
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  spng_ctx_free(ctx);
  std::fclose(in);
  // A failed close can mean that buffered output was not written, so it counts as a failure.
  if (std::fclose(out) != 0) fail(out_name);
  return 0;
}

int make(const char* in_name, const char* out_name, bool adam7) {
  std::FILE* in = open_or_fail(in_name, "rb");
  jpeg_decompress_struct dinfo{};
  jpeg_error_mgr jerr{};
  dinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&dinfo);
  jpeg_stdio_src(&dinfo, in);
  jpeg_read_header(&dinfo, TRUE);
  // Makes a grey JPEG come out with three samples per pixel too, as stride and the PNG header
  // assume.
  dinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&dinfo);
  const std::size_t stride = std::size_t{dinfo.output_width} * 3;
  std::vector<unsigned char> pixels(stride * dinfo.output_height);
  // jpeg_read_scanlines advances output_scanline, so the loop needs no counter and each row lands
  // in its own place.
  while (dinfo.output_scanline < dinfo.output_height) {
    JSAMPROW p = pixels.data() + std::size_t{dinfo.output_scanline} * stride;
    jpeg_read_scanlines(&dinfo, &p, 1);
  }
  // Filled in before dinfo is destroyed, since the dimensions come from it. Depth and colour type
  // must describe the layout of pixels exactly, because the encoder is later told that the buffer
  // is already in the file's format.
  spng_ihdr ihdr{};
  ihdr.width = dinfo.output_width;
  ihdr.height = dinfo.output_height;
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  ihdr.interlace_method = adam7 ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  jpeg_finish_decompress(&dinfo);
  jpeg_destroy_decompress(&dinfo);
  std::fclose(in);

  std::FILE* out = open_or_fail(out_name, "wb");
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  if (ctx == nullptr) fail("no encoder");
  check(spng_set_png_file(ctx, out), "output");
  check(spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 6), "level");
  // The header has to be in place before encoding, as it fixes the buffer size the encoder
  // expects: width * 3 * height bytes here.
  check(spng_set_ihdr(ctx, &ihdr), "header");
  // The pixels are passed in plain row order even for Adam7; libspng splits them into passes. The
  // finalize flag also writes the end of the PNG, so no further call is needed.
  check(spng_encode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), "encode");
  spng_ctx_free(ctx);
  if (std::fclose(out) != 0) fail(out_name);
  return 0;
}

}  // namespace

// An unknown mode or a wrong number of arguments falls through to the usage line and returns 2,
// the same status that fail gives.
int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "rows" && argc == 4) return rows(argv[2], argv[3]);
  if (mode == "make" && (argc == 4 || argc == 5)) return make(argv[2], argv[3], argc == 5);
  std::fprintf(stderr, "usage: png_floor rows IN.png OUT.jpg | make IN.jpg OUT.png [adam7]\n");
  return 2;
}
