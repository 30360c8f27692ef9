#include "io/read_picture.h"

#include "base/console.h"
#include "base/settings.h"
#include "base/guards.h"
#include "io/bmp_reader.h"
#include "io/gif_reader.h"
#include "io/jpeg_io.h"
#include "io/targa_reader.h"

namespace {

// The kinds told by their first byte; every other byte is taken for a JPEG.
struct KindRow {
  int first_byte;
  all_image_types kind;
  const char* message;  // printed when debugging
};

constexpr KindRow kinds[] = {
    {0x47, GIF_IMAGE, "GIF image detected"},     // G
    {0x50, PPM_IMAGE, "PPM image detected"},     // P
    {0x52, RLE_IMAGE, "RLE image detected"},     // R
    {0x00, TARGA_IMAGE, "TARGA image detected"},  // an empty Targa identification field
    {0x42, BMP_IMAGE, "BMP image detected"},     // B
};

}  // namespace

int identify_file_type(std::FILE* inp_file) {
  const int c = std::getc(inp_file);
  if (c == EOF) return IMAGE_ERROR;
  all_image_types kind = JPEG_IMAGE;
  const char* message = "JPEG image assumed";
  for (const KindRow& row : kinds)
    if (row.first_byte == c) {
      kind = row.kind;
      message = row.message;
    }
  if (debugging) console_out("%s\n", message);
  if (std::ungetc(c, inp_file) == EOF) return IMAGE_ERROR;
  return kind;
}

int read_JPEG_file(const char* filename, image_strct* img_data) {
  if (img_data == nullptr) return code_of(ReadStatus::no_record);
  FileHandle infile{std::fopen(filename, "rb")};
  if (!infile) {
    console_error("can't open %s\n", filename);
    return code_of(ReadStatus::cannot_open);
  }
  const int kind = identify_file_type(infile.get());
  if (kind != JPEG_IMAGE) infile.reset();  // each reader opens the file again by name
  switch (kind) {
    case IMAGE_ERROR: return code_of(ReadStatus::refused);
    case GIF_IMAGE: return read_GIF_file(filename, img_data);
    case PPM_IMAGE: return code_of(ReadStatus::ppm_kind);  // recognised, but there is no reader
    case RLE_IMAGE: return code_of(ReadStatus::rle_kind);
    case TARGA_IMAGE: return read_TARGA_file(filename, img_data);
    case BMP_IMAGE: return read_BMP_file(filename, img_data);
    default: return read_jpeg_stream(infile.get(), filename, img_data);
  }
}
