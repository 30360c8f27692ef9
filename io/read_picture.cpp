#include "io/read_picture.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>

#include "base/console.h"
#include "base/word_failure.h"
#include "base/settings.h"
#include "io/bmp_reader.h"
#include "io/gif_reader.h"
#include "io/jpeg_io.h"
#include "io/png_reader.h"
#include "io/reader_input.h"
#include "io/targa_detect.h"
#include "io/targa_reader.h"

namespace {

// The kinds told by a full signature at the start of the file; they are asked
// before the first-byte table, and a file none of them claims goes on to it.
struct SignatureRow {
  bool (*matches)(std::span<const std::uint8_t> head);  // the file's first bytes (fewer in a short file)
  all_image_types kind;
  const char* message;  // printed when debugging
  SourceReader read;
};

template <std::size_t N>
bool starts_with(std::span<const std::uint8_t> head, const std::uint8_t (&bytes)[N]) {
  return head.size() >= N && std::memcmp(head.data(), bytes, N) == 0;
}

constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

constexpr SignatureRow signatures[] = {
    {[](std::span<const std::uint8_t> head) { return starts_with(head, png_signature); }, PNG_IMAGE,
     "PNG image detected", read_PNG_source},
};

// The most bytes a signature looks at (room for the brands of a file-type box).
constexpr std::size_t signature_bytes = 64;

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

// A Targa file with an identification field, told by its header (looked at without
// taking it, also in a pipe) or its footer (only in a regular file); a file that
// starts FF D8 is a JPEG whatever follows.
bool targa_with_identification(ByteSource& bytes) {
  const std::size_t got = bytes.peek(targa_header_size);
  const std::uint8_t* header = bytes.in_hand();
  if (got >= 2 && starts_a_jpeg(header)) return false;
  return is_targa_header(header, got) || ends_with_targa_footer(bytes.file());
}

}  // namespace

int identify_file_type(ByteSource& bytes) {
  const std::size_t head = bytes.peek(signature_bytes);
  for (const SignatureRow& row : signatures)
    if (row.matches({bytes.in_hand(), head})) {
      if (debugging) console_out("%s\n", row.message);
      return row.kind;
    }
  if (head == 0) return IMAGE_ERROR;
  const int c = bytes.in_hand()[0];
  all_image_types kind = JPEG_IMAGE;
  const char* message = "JPEG image assumed";
  for (const KindRow& row : kinds)
    if (row.first_byte == c) {
      kind = row.kind;
      message = row.message;
    }
  if (kind == JPEG_IMAGE && targa_with_identification(bytes)) {
    kind = TARGA_IMAGE;
    message = "TARGA image detected";
  }
  if (debugging) console_out("%s\n", message);
  return kind;
}

int read_picture(ByteSource& bytes, int kind, const char* filename, image_strct* img_data) {
  if (img_data == nullptr) return code_of(ReadStatus::no_record);
  for (const SignatureRow& row : signatures)
    if (row.kind == kind) return row.read(bytes, filename, img_data);
  switch (kind) {
    case IMAGE_ERROR: return code_of(ReadStatus::refused);
    case GIF_IMAGE: return read_GIF_source(bytes, filename, img_data);
    case PPM_IMAGE: return code_of(ReadStatus::ppm_kind);  // recognised, but there is no reader
    case RLE_IMAGE: return code_of(ReadStatus::rle_kind);
    case TARGA_IMAGE: return read_TARGA_source(bytes, filename, img_data);
    case BMP_IMAGE: return read_BMP_source(bytes, filename, img_data);
    default: return read_jpeg_stream(bytes, filename, img_data);
  }
}

int read_JPEG_file(const char* filename, image_strct* img_data) {
  if (img_data == nullptr) return code_of(ReadStatus::no_record);
  PictureFile file{filename};
  if (!file.opened()) return code_of(ReadStatus::cannot_open);
  return read_picture(file.bytes(), identify_file_type(file.bytes()), filename, img_data);
}
