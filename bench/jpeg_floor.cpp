// The floor for a whole pelmora run: decode a JPEG with libjpeg into memory and
// encode it again at quality 75, nothing else. Usage: jpeg_floor IN OUT
#include <cstddef>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

// Decodes the whole picture into one block, closes the input, then encodes that block row by row,
// so the two libjpeg objects are never alive together. Bad usage or a file that cannot be opened
// returns 2; errors inside libjpeg go to its standard handler, which prints a message and exits.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: jpeg_floor IN OUT\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 2;
  jpeg_decompress_struct dinfo;
  jpeg_error_mgr derr;
  dinfo.err = jpeg_std_error(&derr);
  jpeg_create_decompress(&dinfo);
  jpeg_stdio_src(&dinfo, in);
  jpeg_read_header(&dinfo, TRUE);
  // Grey stays at one component, so it is not widened to RGB and back. This must be set after the
  // header is read and before decompression starts.
  dinfo.out_color_space = dinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_start_decompress(&dinfo);
  const std::size_t row = std::size_t(dinfo.output_width) * dinfo.output_components;
  std::vector<unsigned char> pixels(row * dinfo.output_height);
  while (dinfo.output_scanline < dinfo.output_height) {
    JSAMPROW r = pixels.data() + dinfo.output_scanline * row;
    jpeg_read_scanlines(&dinfo, &r, 1);
  }
  // Copied out now because the encoder needs them after dinfo is destroyed.
  const JDIMENSION width = dinfo.output_width, height = dinfo.output_height;
  const int comps = dinfo.output_components;
  jpeg_finish_decompress(&dinfo);
  jpeg_destroy_decompress(&dinfo);
  std::fclose(in);

  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) return 2;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr cerr;
  cinfo.err = jpeg_std_error(&cerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = comps;
  // Must agree with the component count, and jpeg_set_defaults reads it, so it is set first.
  cinfo.in_color_space = comps == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = pixels.data() + cinfo.next_scanline * row;
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
  return 0;
}
