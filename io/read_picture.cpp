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
#include "io/heif_reader.h"
#include "io/jpeg_io.h"
#include "io/jxl_reader.h"
#include "io/png_reader.h"
#include "io/reader_input.h"
#include "io/targa_detect.h"
#include "io/targa_reader.h"
#include "io/tiff_reader.h"
#include "io/webp_reader.h"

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

bool bytes_at(std::span<const std::uint8_t> head, std::size_t at, const char* text) {
  const std::size_t n = std::strlen(text);
  return head.size() >= at + n && std::memcmp(head.data() + at, text, n) == 0;
}

constexpr std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

bool is_png(std::span<const std::uint8_t> head) { return starts_with(head, png_signature); }

bool is_webp(std::span<const std::uint8_t> head) {
  return bytes_at(head, 0, "RIFF") && bytes_at(head, 8, "WEBP");
}

// An ISO media file-type box whose major brand, or one of its compatible brands
// (within the box and the bytes looked at), is a HEIF or AVIF brand.
bool is_heif(std::span<const std::uint8_t> head) {
  if (!bytes_at(head, 4, "ftyp") || head.size() < 12) return false;
  static const char* const brands[] = {"heic", "heix", "heim", "heis", "hevc", "hevx",
                                       "mif1", "msf1", "avif", "avis"};
  auto is_brand = [&](std::size_t at) {
    for (const char* brand : brands)
      if (bytes_at(head, at, brand)) return true;
    return false;
  };
  if (is_brand(8)) return true;
  const std::uint32_t box = std::uint32_t{head[0]} << 24 | std::uint32_t{head[1]} << 16 |
                            std::uint32_t{head[2]} << 8 | head[3];
  for (std::size_t at = 16; at + 4 <= head.size() && at + 4 <= box; at += 4)
    if (is_brand(at)) return true;
  return false;
}

constexpr std::uint8_t tiff_little[] = {'I', 'I', 0x2A, 0x00};
constexpr std::uint8_t tiff_big[] = {'M', 'M', 0x00, 0x2A};
constexpr std::uint8_t bigtiff_little[] = {'I', 'I', 0x2B, 0x00};
constexpr std::uint8_t bigtiff_big[] = {'M', 'M', 0x00, 0x2B};

bool is_tiff(std::span<const std::uint8_t> head) {
  return starts_with(head, tiff_little) || starts_with(head, tiff_big) ||
         starts_with(head, bigtiff_little) || starts_with(head, bigtiff_big);
}

constexpr std::uint8_t jxl_codestream[] = {0xFF, 0x0A};
constexpr std::uint8_t jxl_container[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};

bool is_jxl(std::span<const std::uint8_t> head) {
  return starts_with(head, jxl_codestream) || starts_with(head, jxl_container);
}

constexpr SignatureRow signatures[] = {
    {is_png, PNG_IMAGE, "PNG image detected", read_PNG_source},
    {is_webp, WEBP_IMAGE, "WebP image detected", read_WEBP_source},
    {is_heif, HEIF_IMAGE, "HEIF image detected", read_HEIF_source},
    {is_tiff, TIFF_IMAGE, "TIFF image detected", read_TIFF_source},
    {is_jxl, JXL_IMAGE, "JPEG XL image detected", read_JXL_source},
};

// The kinds read through a format library, which decodes the whole picture before
// the first row is taken.
struct LibraryKindRow {
  all_image_types kind;
  int (*decode)(ByteSource& source, const char* filename, LibraryPicture& picture);
};

constexpr LibraryKindRow library_kinds[] = {
    {WEBP_IMAGE, decode_WEBP_picture},
    {HEIF_IMAGE, decode_HEIF_picture},
    {TIFF_IMAGE, decode_TIFF_picture},
    {JXL_IMAGE, decode_JXL_picture},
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

bool is_library_kind(int kind) {
  for (const LibraryKindRow& row : library_kinds)
    if (row.kind == kind) return true;
  return false;
}

int decode_library_picture(ByteSource& bytes, int kind, const char* filename, LibraryPicture& picture) {
  for (const LibraryKindRow& row : library_kinds)
    if (row.kind == kind) return row.decode(bytes, filename, picture);
  return code_of(ReadStatus::refused);
}

int read_JPEG_file(const char* filename, image_strct* img_data) {
  if (img_data == nullptr) return code_of(ReadStatus::no_record);
  PictureFile file{filename};
  if (!file.opened()) return code_of(ReadStatus::cannot_open);
  return read_picture(file.bytes(), identify_file_type(file.bytes()), filename, img_data);
}
