// The floor of pelmora's default job on a WebP, HEIF (HEIC or AVIF), TIFF or JPEG XL
// picture, and the benchmark's files of those kinds: each format's own library and
// libjpeg used plainly, nothing of pelmora's.
//
//   formats_floor webp|heif|tiff|jxl IN OUT.jpg
//       the library decodes the whole picture to 8-bit RGB and libjpeg encodes it
//       (quality 75, the library's defaults), no smoothing, no pixel work between:
//       WebP by WebPDecodeRGB; HEIF its primary image by heif_decode_image into
//       interleaved RGB, default options; TIFF its first page by
//       TIFFReadRGBAImageOriented (top-left), packed to RGB in place; JPEG XL its
//       first frame as three 8-bit channels. Alpha is not looked at: the timed
//       pictures have none.
//   formats_floor make-webp|make-heic|make-avif|make-tiff|make-jxl IN.jpg OUT
//       the pixels of a JPEG in the kind: WebP lossy at quality 80; HEIC (HEVC) and
//       AVIF (AV1) at libheif's encoder defaults; TIFF RGB, LZW, in the library's
//       default strips, no predictor; JPEG XL lossy at distance 1.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <jpeglib.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/encode.h>

namespace {

// Turns one picture into another as a single command-line job that main picks by its first
// argument. A floor job decodes the whole input into 8-bit RGB in memory and hands pixels, size
// and stride to write_jpeg; a make- job has read_jpeg fill an Rgb and passes that to one encoder.
// Nothing is kept between the two halves but that pixel buffer. Errors are not returned: fail
// prints a message and ends the process with status 2, so code after a check can count on success
// and the error paths release nothing.
[[noreturn]] void fail(const char* why, const char* detail = nullptr) {
  std::fprintf(stderr, "formats_floor: %s%s%s\n", why, detail ? ": " : "", detail ? detail : "");
  std::exit(2);
}

// The result is never null, as a failed open ends the process with the file name and the system's
// reason.
std::FILE* open_or_fail(const char* name, const char* mode) {
  std::FILE* f = std::fopen(name, mode);
  if (f == nullptr) fail(name, std::strerror(errno));
  return f;
}

// Reads in 64 KiB pieces until fread gives nothing more, so the size need not be known beforehand;
// an empty file gives an empty vector.
std::vector<std::uint8_t> read_file(const char* name) {
  std::FILE* f = open_or_fail(name, "rb");
  std::vector<std::uint8_t> bytes;
  std::uint8_t chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(f);
  return bytes;
}

// The result of fclose counts too, because buffered bytes may reach the disk only then and a full
// disk can show up that late.
void write_file(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = open_or_fail(name, "wb");
  if (std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fail(name, "cannot write");
}

// The stride is a parameter of its own because a HEIF plane may have padding after each row; the
// other callers pass width * 3. No libjpeg call is checked here, since the standard error handler
// prints its message and exits on a fatal error.
void write_jpeg(const char* name, const std::uint8_t* pixels, unsigned width, unsigned height,
                std::size_t stride) {
  std::FILE* out = open_or_fail(name, "wb");
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; the quality follows because this
  // call resets the quantisation tables.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 75, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    // jpeg_write_scanlines moves next_scanline on, which makes it both the loop counter and the
    // row index: with a stride of 300, row 2 starts at byte 600. The cast is there because libjpeg
    // takes rows as non-const though it only reads them.
    auto* row = const_cast<JSAMPROW>(pixels + std::size_t{cinfo.next_scanline} * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Writes out what the compressor still buffers, so it has to come before fclose.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  if (std::fclose(out) != 0) fail(name, "cannot write");
}

void check_heif(const heif_error& error, const char* what) {
  if (error.code != heif_error_Ok) fail(what, error.message);
}

// ---- the floors ----

void webp_floor(const char* in, const char* out) {
  std::vector<std::uint8_t> file = read_file(in);
  int width = 0, height = 0;
  std::uint8_t* pixels = WebPDecodeRGB(file.data(), file.size(), &width, &height);
  if (pixels == nullptr) fail(in, "WebPDecodeRGB failed");
  // The decoder made a buffer of its own for the pixels, so they stay valid when the compressed
  // bytes are dropped.
  file = {};
  write_jpeg(out, pixels, width, height, std::size_t(width) * 3);
  WebPFree(pixels);
}

// Goes from context to primary image handle to decoded image, and releases them in the reverse
// order once the JPEG is written.
void heif_floor(const char* in, const char* out) {
  heif_context* context = heif_context_alloc();
  check_heif(heif_context_read_from_file(context, in, nullptr), "heif_context_read_from_file");
  heif_image_handle* handle = nullptr;
  check_heif(heif_context_get_primary_image_handle(context, &handle), "primary image");
  heif_image* image = nullptr;
  check_heif(heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr),
             "heif_decode_image");
  int stride = 0;
  // The plane belongs to image and is not a copy, so image must live until write_jpeg returns. The
  // stride is the library's choice and may be larger than width * 3.
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  write_jpeg(out, plane, heif_image_get_width(image, heif_channel_interleaved),
             heif_image_get_height(image, heif_channel_interleaved), stride);
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
}

void tiff_floor(const char* in, const char* out) {
  TIFF* tif = TIFFOpen(in, "r");
  if (tif == nullptr) fail(in, "TIFFOpen failed");
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // Widened before multiplying: 70000 x 70000 is 4.9 billion pixels, more than 32 bits can hold.
  const std::size_t pixels = std::size_t{width} * height;
  auto* raster = static_cast<std::uint32_t*>(_TIFFmalloc(static_cast<tmsize_t>(pixels * 4)));
  // The raster takes one 32-bit word a pixel. Top-left is asked for because libtiff's plain RGBA
  // call puts the bottom row first, which would turn the JPEG upside down. The final 0 lets
  // libtiff carry on past a decoding error.
  if (raster == nullptr || !TIFFReadRGBAImageOriented(tif, width, height, raster, ORIENTATION_TOPLEFT, 0))
    fail(in, "TIFFReadRGBAImageOriented failed");
  auto* rgb = reinterpret_cast<std::uint8_t*>(raster);  // packed in place, 4 bytes to 3
  for (std::size_t i = 0; i < pixels; ++i) {
    // The word is copied out before its bytes are overwritten. Pixel 1 is read from bytes 4 to 7
    // and written to bytes 3 to 5, so a write can touch words already read but not the next one;
    // going upwards is what makes this work.
    const std::uint32_t v = raster[i];
    rgb[3 * i] = static_cast<std::uint8_t>(TIFFGetR(v));
    rgb[3 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(v));
    rgb[3 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(v));
  }
  write_jpeg(out, rgb, width, height, std::size_t{width} * 3);
  // rgb points into this same block, so it is freed only after write_jpeg has read it.
  _TIFFfree(raster);
  TIFFClose(tif);
}

void jxl_floor(const char* in, const char* out) {
  std::vector<std::uint8_t> file = read_file(in);
  JxlDecoder* decoder = JxlDecoderCreate(nullptr);
  // Only the subscribed events are reported, so the loop below expects the basic info, then a
  // request for an output buffer, then the full image.
  JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(decoder, file.data(), file.size());
  JxlDecoderCloseInput(decoder);
  // Three channels with alignment 0 mean rows without padding, which is why width * 3 serves as
  // the stride at the end.
  const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlBasicInfo info{};
  std::vector<std::uint8_t> pixels;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_BASIC_INFO) {
      JxlDecoderGetBasicInfo(decoder, &info);
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      std::size_t size = 0;
      JxlDecoderImageOutBufferSize(decoder, &format, &size);
      pixels.resize(size);
      // The decoder writes into this memory during later calls, so pixels must not be resized from
      // here until the full image is reported.
      JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), size);
    } else if (status == JXL_DEC_FULL_IMAGE) {
      // Stopping at the first full image leaves any later frames of an animation undecoded.
      break;
    } else {
      // A demand for more input lands here as well: the whole file was given at the start, so the
      // stream is cut short.
      fail(in, "JxlDecoderProcessInput failed");
    }
  }
  // The decoder reads straight from the bytes of file, so it goes before they do.
  JxlDecoderDestroy(decoder);
  file = {};
  write_jpeg(out, pixels.data(), info.xsize, info.ysize, std::size_t{info.xsize} * 3);
}

// ---- the benchmark's files ----

struct Rgb {
  // pixels holds width * height * 3 bytes with no gap between rows, and the make_ functions count
  // on that for their offsets and strides.
  unsigned width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // rows of R, G, B
};

Rgb read_jpeg(const char* name) {
  std::FILE* in = open_or_fail(name, "rb");
  jpeg_decompress_struct dinfo{};
  jpeg_error_mgr jerr{};
  dinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&dinfo);
  jpeg_stdio_src(&dinfo, in);
  jpeg_read_header(&dinfo, TRUE);
  // Must stand between reading the header, which sets a default, and starting decompression. It
  // also makes a grey JPEG come out with three channels.
  dinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&dinfo);
  // The output size is settled by jpeg_start_decompress, so it is read only now.
  Rgb picture{dinfo.output_width, dinfo.output_height, {}};
  const std::size_t stride = std::size_t{picture.width} * 3;
  picture.pixels.resize(stride * picture.height);
  while (dinfo.output_scanline < dinfo.output_height) {
    JSAMPROW row = picture.pixels.data() + std::size_t{dinfo.output_scanline} * stride;
    jpeg_read_scanlines(&dinfo, &row, 1);
  }
  jpeg_finish_decompress(&dinfo);
  jpeg_destroy_decompress(&dinfo);
  std::fclose(in);
  return picture;
}

void make_webp(const Rgb& p, const char* out) {
  std::uint8_t* data = nullptr;
  // A size of 0 is the library's sign of failure. The buffer it allocates is given back with
  // WebPFree.
  const std::size_t size = WebPEncodeRGB(p.pixels.data(), p.width, p.height, p.width * 3, 80, &data);
  if (size == 0) fail(out, "WebPEncodeRGB failed");
  write_file(out, data, size);
  WebPFree(data);
}

void make_heif(const Rgb& p, const char* out, heif_compression_format kind) {
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  // Whether an encoder for the kind exists depends on how libheif was built and which plugins it
  // has, so this can fail for one kind and work for the other.
  check_heif(heif_context_get_encoder_for_format(context, kind, &encoder), "no encoder");
  heif_image* image = nullptr;
  check_heif(heif_image_create(p.width, p.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image),
             "heif_image_create");
  check_heif(heif_image_add_plane(image, heif_channel_interleaved, p.width, p.height, 8), "heif_image_add_plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  // Copied row by row because the two strides can differ: at width 100 each row is 300 bytes,
  // while the plane's rows may lie further apart.
  for (unsigned y = 0; y < p.height; ++y)
    std::memcpy(plane + std::size_t(y) * stride, p.pixels.data() + std::size_t(y) * p.width * 3, p.width * 3);
  check_heif(heif_context_encode_image(context, image, encoder, nullptr, nullptr), "heif_context_encode_image");
  // Encoding only adds the image to the context; the file is written here.
  check_heif(heif_context_write_to_file(context, out), "heif_context_write_to_file");
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(context);
}

void make_tiff(const Rgb& p, const char* out) {
  TIFF* tif = TIFFOpen(out, "w");
  if (tif == nullptr) fail(out, "TIFFOpen failed");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, p.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, p.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  // The default strip height is worked out from the row size, so the width, samples, bits and
  // planar layout have to be set before it.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  for (unsigned y = 0; y < p.height; ++y) {
    auto* row = const_cast<std::uint8_t*>(p.pixels.data() + std::size_t(y) * p.width * 3);
    // Rows go in from top to bottom, as compressed strips cannot be written in random order.
    if (TIFFWriteScanline(tif, row, y, 0) < 0) fail(out, "TIFFWriteScanline failed");
  }
  // Closing flushes the last strip and writes the directory, without which the file cannot be
  // read.
  TIFFClose(tif);
}

void make_jxl(const Rgb& p, const char* out) {
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  JxlBasicInfo info;
  // Fills every field with a default, so it must precede the assignments below; info starts out
  // uninitialised.
  JxlEncoderInitBasicInfo(&info);
  info.xsize = p.width;
  info.ysize = p.height;
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  info.uses_original_profile = JXL_FALSE;  // lossy: the encoder's own colour space inside
  if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS) fail(out, "JxlEncoderSetBasicInfo failed");
  JxlColorEncoding srgb;
  JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
  if (JxlEncoderSetColorEncoding(encoder, &srgb) != JXL_ENC_SUCCESS) fail(out, "JxlEncoderSetColorEncoding failed");
  // The settings belong to the encoder and go with it, so they are not freed separately.
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  JxlEncoderSetFrameDistance(settings, 1.0f);
  const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (JxlEncoderAddImageFrame(settings, &format, p.pixels.data(), p.pixels.size()) != JXL_ENC_SUCCESS)
    fail(out, "JxlEncoderAddImageFrame failed");
  // Says that no more frames will come; without it the encoder would not finish the stream.
  JxlEncoderCloseInput(encoder);
  std::vector<std::uint8_t> bytes(1 << 20);
  std::size_t used = 0;
  for (;;) {
    // Only the offset used is kept from one round to the next, since resize may move the buffer
    // and leave old pointers dangling.
    std::uint8_t* next = bytes.data() + used;
    std::size_t avail = bytes.size() - used;
    const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &avail);
    used = static_cast<std::size_t>(next - bytes.data());
    if (status == JXL_ENC_SUCCESS) break;
    if (status != JXL_ENC_NEED_MORE_OUTPUT) fail(out, "JxlEncoderProcessOutput failed");
    // Doubling keeps the bytes already written and the number of rounds small: the buffer goes
    // from 1 MiB to 2, then 4.
    bytes.resize(bytes.size() * 2);
  }
  JxlEncoderDestroy(encoder);
  write_file(out, bytes.data(), used);
}

}  // namespace

int main(int argc, char** argv) {
  // With a wrong number of arguments job is empty and matches no name, so the null in and out are
  // never used and the usage text is printed.
  const std::string_view job = argc == 4 ? argv[1] : "";
  const char* in = argc == 4 ? argv[2] : nullptr;
  const char* out = argc == 4 ? argv[3] : nullptr;
  if (job == "webp") webp_floor(in, out);
  else if (job == "heif") heif_floor(in, out);
  else if (job == "tiff") tiff_floor(in, out);
  else if (job == "jxl") jxl_floor(in, out);
  else if (job == "make-webp") make_webp(read_jpeg(in), out);
  else if (job == "make-heic") make_heif(read_jpeg(in), out, heif_compression_HEVC);
  else if (job == "make-avif") make_heif(read_jpeg(in), out, heif_compression_AV1);
  else if (job == "make-tiff") make_tiff(read_jpeg(in), out);
  else if (job == "make-jxl") make_jxl(read_jpeg(in), out);
  else {
    std::fprintf(stderr,
                 "usage: formats_floor webp|heif|tiff|jxl IN OUT.jpg\n"
                 "       formats_floor make-webp|make-heic|make-avif|make-tiff|make-jxl IN.jpg OUT\n");
    return 2;
  }
  return 0;
}
