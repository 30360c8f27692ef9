/*
 * Turns a PNG into 8-bit gray or RGB samples with libspng, whose functions are bound at run time.
 * libspng pulls its input through PngDecoder::read_bytes, which shows the same bytes to a
 * ChunkWatcher, so each decoding step is judged both by libspng's result and by the watcher's CRC
 * verdict. A decoder goes through start(), then its rows or the whole picture, then finish(); the
 * first fault sets status_ and later steps give up on it. Palette pictures pass through the shared
 * image_color_map, which start() fills and convert() reads, so two decoders cannot be interleaved.
 */
#include "io/png_reader.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/buffer.h"
#include "base/console.h"
#include "base/limits.h"
#include "base/messages.h"
#include "base/metadata.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "io/exif.h"
#include "io/loaded_library.h"
#include "io/reader_input.h"

namespace {

// libspng, loaded when the first PNG comes (io/loaded_library.h).
struct SpngLibrary {
  // decltype takes each pointer's type from spng.h, so calls through it are checked like direct
  // ones. A pointer stays null until its bind succeeds.
  decltype(&::spng_ctx_free) spng_ctx_free = nullptr;
  decltype(&::spng_ctx_new) spng_ctx_new = nullptr;
  decltype(&::spng_decode_chunks) spng_decode_chunks = nullptr;
  decltype(&::spng_decode_image) spng_decode_image = nullptr;
  decltype(&::spng_decode_row) spng_decode_row = nullptr;
  decltype(&::spng_decode_scanline) spng_decode_scanline = nullptr;
  decltype(&::spng_decoded_image_size) spng_decoded_image_size = nullptr;
  decltype(&::spng_get_exif) spng_get_exif = nullptr;
  decltype(&::spng_get_iccp) spng_get_iccp = nullptr;
  decltype(&::spng_get_ihdr) spng_get_ihdr = nullptr;
  decltype(&::spng_get_plte) spng_get_plte = nullptr;
  decltype(&::spng_get_row_info) spng_get_row_info = nullptr;
  decltype(&::spng_get_trns) spng_get_trns = nullptr;
  decltype(&::spng_set_chunk_limits) spng_set_chunk_limits = nullptr;
  decltype(&::spng_set_crc_action) spng_set_crc_action = nullptr;
  decltype(&::spng_set_png_stream) spng_set_png_stream = nullptr;
  decltype(&::spng_strerror) spng_strerror = nullptr;
  bool ready = false;
  std::string why;

  SpngLibrary() {
    static LoadedLibrary library{PELMORA_SPNG_SONAME};
    // The && chain stops at the first name that cannot be bound and leaves the later pointers
    // null, so none may be called unless ready is true.
    ready = library.bind(spng_ctx_free, "spng_ctx_free") &&
            library.bind(spng_ctx_new, "spng_ctx_new") &&
            library.bind(spng_decode_chunks, "spng_decode_chunks") &&
            library.bind(spng_decode_image, "spng_decode_image") &&
            library.bind(spng_decode_row, "spng_decode_row") &&
            library.bind(spng_decode_scanline, "spng_decode_scanline") &&
            library.bind(spng_decoded_image_size, "spng_decoded_image_size") &&
            library.bind(spng_get_exif, "spng_get_exif") &&
            library.bind(spng_get_iccp, "spng_get_iccp") &&
            library.bind(spng_get_ihdr, "spng_get_ihdr") &&
            library.bind(spng_get_plte, "spng_get_plte") &&
            library.bind(spng_get_row_info, "spng_get_row_info") &&
            library.bind(spng_get_trns, "spng_get_trns") &&
            library.bind(spng_set_chunk_limits, "spng_set_chunk_limits") &&
            library.bind(spng_set_crc_action, "spng_set_crc_action") &&
            library.bind(spng_set_png_stream, "spng_set_png_stream") &&
            library.bind(spng_strerror, "spng_strerror");
    why = library.why();
  }
};

// Built on the first call and kept until the process ends; a failed load is therefore not tried
// again.
const SpngLibrary& spng() {
  static const SpngLibrary library;
  return library;
}

// The bytes of the picture being read; set for the length of read_PNG_source.
ByteSource* PNG_input_file = nullptr;

// what points to a string literal, so a Fault can be copied and kept freely.
struct Fault {
  ReadStatus status;
  const char* what;
};

// What a libspng error means for the person reading the file.
Fault fault_of(int error) {
  // Only reached through PngDecoder::fail when neither a bad CRC nor a missing IDAT explains the
  // error. No case gives ReadStatus::ok, so a failed decoder can never look healthy.
  switch (error) {
    case SPNG_IO_EOF:
    case SPNG_IO_ERROR:
    case SPNG_EOF:
    case SPNG_EIO:
      return {ReadStatus::abandoned, "the file ends before its picture data do"};
    case SPNG_ECHUNK_CRC:
      return {ReadStatus::damaged, "a critical chunk has a bad CRC"};
    case SPNG_EZLIB:
    case SPNG_EZLIB_INIT:
    case SPNG_EIDAT_STREAM:
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EFILTER:
      return {ReadStatus::damaged, "its picture data do not decompress"};
    // Comes from the two limits that start() sets on the context.
    case SPNG_ECHUNK_LIMITS:
      return {ReadStatus::beyond_limits, "an ancillary chunk (text, profile or palette) is larger than pelmora takes"};
    case SPNG_ESIGNATURE:
      return {ReadStatus::refused, "no PNG signature"};
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    case SPNG_EUSER_WIDTH:
    case SPNG_EUSER_HEIGHT:
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD:
    case SPNG_EIHDR_SIZE:
    case SPNG_ENOIHDR:
      return {ReadStatus::refused, "its header (IHDR) is invalid"};
    case SPNG_EMEM:
      return {ReadStatus::not_read, "no memory to decode it"};
    default:
      return {ReadStatus::damaged, "a chunk is invalid"};
  }
}

// Where each Adam7 pass starts and how far apart its pixels lie.
struct Pass {
  int x0, y0, dx, dy;
};
// Indexed by libspng's pass number, 0 to 6, so the order of the entries matters.
constexpr Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Sample i of a raw row as libspng gives it (SPNG_FMT_PNG): 1, 2 and 4 bits packed
// from the high bits down, 16 bits in host order.
inline unsigned sample(const std::uint8_t* raw, std::size_t i, int depth) {
  if (depth == 8) return raw[i];
  if (depth == 16) {
    std::uint16_t v;
    // Copied rather than read through a cast pointer: raw is a byte buffer, and memcpy needs
    // neither alignment nor a matching type.
    std::memcpy(&v, raw + 2 * i, 2);
    return v;
  }
  // For depth 2 and i = 5: four samples to a byte, so byte 1, position 1 in it, shift 8 - 2 x 2 =
  // 4, mask 3: bits 5 and 4 of the second byte.
  const std::size_t per_byte = static_cast<std::size_t>(8 / depth);
  const int shift = 8 - depth * static_cast<int>(i % per_byte + 1);
  return (raw[i / per_byte] >> shift) & ((1u << depth) - 1);
}

// v8 = round(v x 255 / (2^d - 1)): (v + 128) / 257 for 16 bits; for 1, 2 and 4
// bits 255 / (2^d - 1) is a whole number, so the product is exact.
inline unsigned to_8_bits(unsigned v, int depth) {
  if (depth == 8) return v;
  // Adding 128, half of 257, rounds to nearest: 128 gives 256 / 257 = 0, 129 gives 1, and 65535
  // gives 65663 / 257 = 255.
  if (depth == 16) return (v + 128) / 257;
  // At 4 bits the factor is 255 / 15 = 17, so 9 becomes 153 and 15 becomes 255.
  return v * (255u / ((1u << depth) - 1));
}

// A sample c under unassociated alpha a, over white.
inline unsigned over_white(unsigned c, unsigned a) { return (c * a + 255 * (255 - a) + 127) / 255; }

}  // namespace

// A state machine over signature, then header, data and CRC for each chunk. Its whole state is in
// members, so a buffer may end anywhere, even in the middle of a length or a CRC, and the next
// call carries on from there.
void ChunkWatcher::feed(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    if (stage_ == Stage::data) {
      // k never exceeds data_left_, a 32-bit count, so the cast for zlib loses nothing and the
      // bytes after the chunk's data stay for the next stage.
      const std::size_t k = std::min<std::size_t>(n, data_left_);
      crc_ = crc32(crc_, p, static_cast<uInt>(k));
      data_left_ -= static_cast<std::uint32_t>(k);
      p += k;
      n -= k;
      if (data_left_ == 0) stage_ = Stage::crc;
      continue;
    }
    // The signature and a chunk header (length and type) are both 8 bytes, the stored CRC is 4.
    // They are gathered in field_ until complete, then filled_ starts again at 0.
    const std::size_t size = stage_ == Stage::crc ? 4 : 8;
    field_[filled_++] = *p++;
    --n;
    if (filled_ < size) continue;
    filled_ = 0;
    // The signature's value is not compared here; a wrong one is reported by libspng as
    // SPNG_ESIGNATURE.
    if (stage_ == Stage::signature) {
      stage_ = Stage::header;
    } else if (stage_ == Stage::header) {
      end_of_header();
    } else {
      end_of_chunk();
    }
  }
}

void ChunkWatcher::end_of_header() {
  // Widened to 32 unsigned bits first: a byte would be promoted to int, and shifting 0x80 or more
  // by 24 would not fit in it.
  const std::uint32_t b0 = field_[0], b1 = field_[1], b2 = field_[2], b3 = field_[3];
  length_ = b0 << 24 | b1 << 16 | b2 << 8 | b3;
  // Four letters go into five zeroed bytes, so type_ stays a terminated string.
  std::memcpy(type_, field_ + 4, 4);
  if (std::memcmp(type_, "IDAT", 4) == 0) seen_idat_ = true;
  if (std::memcmp(type_, "IEND", 4) == 0) seen_iend_ = true;
  // A PNG chunk's CRC covers its type and data but not its length, so it starts from the four type
  // bytes.
  crc_ = crc32(crc32(0, nullptr, 0), field_ + 4, 4);
  data_left_ = length_;
  // An empty chunk, as IEND normally is, has no data stage and goes straight to its CRC.
  stage_ = length_ > 0 ? Stage::data : Stage::crc;
}

void ChunkWatcher::end_of_chunk() {
  const std::uint32_t b0 = field_[0], b1 = field_[1], b2 = field_[2], b3 = field_[3];
  const std::uint32_t stored = b0 << 24 | b1 << 16 | b2 << 8 | b3;
  // Bit 5 of the first letter is its case: a capital (IDAT, 0x49) marks a critical chunk, a small
  // letter (tEXt, 0x74) an ancillary one.
  const bool critical = (type_[0] & 0x20) == 0;
  // Only the first bad chunk is kept, since later ones may just follow from it. Once bad_crc_ is
  // set it is never cleared, so crc_damaged() stays true.
  if (critical && stored != static_cast<std::uint32_t>(crc_) && bad_crc_[0] == 0) std::memcpy(bad_crc_, type_, 4);
  stage_ = Stage::header;
}

std::uint64_t ChunkWatcher::left_in_critical_chunk() const {
  // Between chunks type_ still names the last chunk, which is why the stage is looked at as well.
  if ((type_[0] & 0x20) != 0) return 0;
  switch (stage_) {
    // Added in 64 bits, because a length near 2^32 plus the 4 CRC bytes would wrap in 32.
    case Stage::data: return std::uint64_t{data_left_} + 4;
    case Stage::crc: return 4 - filled_;
    default: return 0;
  }
}

// libspng asks for exactly the bytes it needs next; a file that ends first is
// SPNG_IO_EOF, which the decoder turns into the fault of the step it was at. Called
// from libspng's C frames, it never throws (no reader's ReadAbort, no allocation).
int PngDecoder::read_bytes(spng_ctx*, void* user, void* dest, std::size_t length) noexcept {
  auto* self = static_cast<PngDecoder*>(user);
  auto* to = static_cast<std::uint8_t*>(dest);
  // Only the bytes that arrived are fed to the watcher, and before libspng goes on, so its view is
  // up to date whenever a libspng call returns.
  const std::size_t got = self->bytes_->read_up_to(to, length);
  self->chunks_.feed(to, got);
  return got == length ? 0 : SPNG_IO_EOF;
}

PngDecoder::PngDecoder() = default;

PngDecoder::~PngDecoder() {
  // ctx_ is null when start() was not called or the library did not load; the unbound function is
  // then not touched.
  if (ctx_ != nullptr) spng().spng_ctx_free(ctx_);
}

ReadStatus PngDecoder::fail(int spng_error, const char* doing) {
  // The first fault wins: a later one neither changes the status nor notes another reason.
  if (status_ != ReadStatus::ok) return status_;
  // The rest of the critical chunk at hand (an IDAT whose data did not decompress)
  // decides whether its CRC was the cause.
  if (chunks_.bad_crc_chunk()[0] == 0 && spng_error != SPNG_IO_EOF && bytes_ != nullptr) {
    // Reads past libspng straight from the source, so decoding cannot resume afterwards; each
    // branch below sets a failing status. With 5000 of an IDAT's 8192 bytes seen, 3192 + 4 = 3196
    // are read here. A source that runs dry ends the loop with the CRC undecided.
    std::uint8_t block[4096];
    for (std::uint64_t left = chunks_.left_in_critical_chunk(); left > 0;) {
      const std::size_t got = bytes_->read_up_to(block, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof block)));
      if (got == 0) break;
      chunks_.feed(block, got);
      left -= got;
    }
  }
  // Tested first because callers also come here with spng_error 0, when libspng was content but
  // the watcher found a bad CRC.
  if (chunks_.bad_crc_chunk()[0] != 0) {
    note_failure("PNG refused: bad CRC on chunk %s (a critical chunk: the file is damaged)", chunks_.bad_crc_chunk());
    status_ = ReadStatus::damaged;
  } else if (chunks_.seen_iend() && !chunks_.seen_idat()) {
    note_failure("PNG refused: no IDAT chunk (the file holds no picture data)");
    status_ = ReadStatus::no_image_data;
  } else {
    const Fault fault = fault_of(spng_error);
    note_failure("PNG refused: %s (%s: %s)", fault.what, doing, spng().spng_strerror(spng_error));
    status_ = fault.status;
  }
  return status_;
}

// The chunks before the picture data that go beyond its samples: an eXIf chunk's
// orientation, and with --keep-metadata the iCCP chunk's profile.
void PngDecoder::take_metadata() {
  // An absent chunk makes the getter return an error, which here just means there is nothing to
  // take.
  spng_exif exif{};
  if (spng().spng_get_exif(ctx_, &exif) == 0 && exif.data != nullptr && exif.length > 0)
    take_exif_orientation(reinterpret_cast<const std::uint8_t*>(exif.data), exif.length, filename_);
  spng_iccp iccp{};
  if (keep_metadata && spng().spng_get_iccp(ctx_, &iccp) == 0 && iccp.profile != nullptr && iccp.profile_len > 0) {
    const auto* profile = reinterpret_cast<const std::uint8_t*>(iccp.profile);
    // Copied because the profile's memory belongs to the libspng context, which the destructor
    // frees.
    picture_metadata.icc_profile.assign(profile, profile + iccp.profile_len);
  }
}

// Keeps pointers to bytes and filename, so both must outlive the decoding. On success the size,
// the components and the way rows are converted are settled, and the next byte wanted is picture
// data.
ReadStatus PngDecoder::start(ByteSource& bytes, const char* filename) {
  bytes_ = &bytes;
  filename_ = filename;
  // Every picture reads as the first of the run: a palette fills the colour map below.
  clear_color_map();
  clear_picture_metadata();
  // Noted directly rather than through fail(), which calls spng_strerror, possibly one of the
  // unbound pointers.
  if (!spng().ready) {
    note_failure("PNG refused: %s", spng().why.c_str());
    return status_ = ReadStatus::not_read;
  }
  ctx_ = spng().spng_ctx_new(0);
  if (ctx_ == nullptr) return fail(SPNG_EMEM, "starting");
  // Set before the stream is attached, so the limits hold from the first chunk on.
  spng().spng_set_chunk_limits(ctx_, png_chunk_limit, png_chunk_cache_limit);
  // A bad CRC skips an ancillary chunk (libspng's default) and refuses a critical one:
  // the chunk watcher checks those, as their bytes pass, so libspng need not check
  // them a second time (it still checks the ancillary ones).
  spng().spng_set_crc_action(ctx_, SPNG_CRC_USE, SPNG_CRC_DISCARD);
  // libspng hands `this` back to read_bytes at each read, so the decoder must stay at its address;
  // its deleted copy operations see to that.
  if (const int e = spng().spng_set_png_stream(ctx_, read_bytes, this); e != 0)
    return fail(e, "starting");

  spng_ihdr ihdr{};
  // With SPNG_CRC_USE libspng reports success on a critical chunk whose CRC is wrong, so each step
  // must also ask crc_damaged().
  if (const int e = spng().spng_get_ihdr(ctx_, &ihdr); e != 0 || crc_damaged()) return fail(e, "reading the header");
  // libspng keeps width and height below 2^31.
  width_ = static_cast<int>(ihdr.width);
  height_ = static_cast<int>(ihdr.height);
  color_type_ = ihdr.color_type;
  bit_depth_ = ihdr.bit_depth;
  interlaced_ = ihdr.interlace_method == SPNG_INTERLACE_ADAM7;
  if (debugging)
    console_out("PNG %i x %i, colour type %i, %i bits%s\n", width_, height_, color_type_, bit_depth_,
                interlaced_ ? ", interlaced" : "");
  // Checked before raw_ is sized or any pixel decoded, so a header claiming a huge picture costs
  // little.
  if (!within_pixel_budget(filename, width_, height_)) {
    status_ = ReadStatus::not_read;
    return status_;
  }

  // A progressive decode with no output buffer yields no pixels: it reads on to the picture data
  // and readies the context for row calls. The metadata, palette and tRNS getters below rely on
  // the chunks stored by then.
  if (const int e = spng().spng_decode_image(ctx_, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
      e != 0 || crc_damaged())
    return fail(e, "reading the chunks before the picture data");
  take_metadata();
  std::size_t image_bytes = 0;
  if (const int e = spng().spng_decoded_image_size(ctx_, SPNG_FMT_PNG, &image_bytes); e != 0)
    return fail(e, "sizing the picture");
  // Bytes of one full-width scanline: 10 pixels at 1 bit take 2 bytes, 5 RGB pixels at 16 bits
  // take 30. An Adam7 pass is never wider than the picture, so its scanlines fit too. The height
  // is not 0, as libspng refuses such a header.
  raw_.resize(image_bytes / static_cast<std::size_t>(height_));

  spng_trns trns{};
  const bool has_trns = spng().spng_get_trns(ctx_, &trns) == 0;
  switch (color_type_) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      components_ = 1;
      break;
    case SPNG_COLOR_TYPE_TRUECOLOR:
    case SPNG_COLOR_TYPE_TRUECOLOR_ALPHA:
      components_ = gray_scale ? 1 : 3;
      break;
    case SPNG_COLOR_TYPE_INDEXED: {
      spng_plte plte{};
      if (const int e = spng().spng_get_plte(ctx_, &plte); e != 0) return fail(e, "reading the palette");
      // Each entry flattened by its own alpha; indices beyond the palette stay black.
      image_color_map.map_size = static_cast<int>(plte.n_entries);
      for (std::size_t i = 0; i < plte.n_entries && i < 256; ++i) {
        // tRNS may list fewer entries than the palette; the rest are opaque. A red of 200 under
        // alpha 128 becomes (25600 + 32385 + 127) / 255 = 227.
        const unsigned alpha = has_trns && i < trns.n_type3_entries ? trns.type3_alpha[i] : 255;
        const spng_plte_entry& entry = plte.entries[i];
        image_color_map.c_map[0][i] = static_cast<int>(over_white(entry.red, alpha));
        image_color_map.c_map[1][i] = static_cast<int>(over_white(entry.green, alpha));
        image_color_map.c_map[2][i] = static_cast<int>(over_white(entry.blue, alpha));
      }
      // Asked after the flattening, so it judges the colours that will be written: a fully
      // transparent red entry already counts as white. The result serves directly as the number of
      // samples per pixel.
      components_ = is_map_grey(&image_color_map, 1);
      if (gray_scale) {
        convert_map_to_gray(&image_color_map);
        components_ = 1;
      }
      break;
    }
    default:
      return fail(SPNG_ECOLOR_TYPE, "reading the header");
  }
  // Palette alpha is already in the colour map, so only gray and RGB pictures need a key. It is
  // kept at the file's own depth.
  if (has_trns && (color_type_ == SPNG_COLOR_TYPE_GRAYSCALE || color_type_ == SPNG_COLOR_TYPE_TRUECOLOR)) {
    has_key_ = true;
    key_[0] = color_type_ == SPNG_COLOR_TYPE_GRAYSCALE ? trns.gray : trns.red;
    key_[1] = trns.green;
    key_[2] = trns.blue;
  }
  // Here a raw scanline has exactly width x components bytes, so libspng can write into the
  // caller's row without going through raw_ and convert().
  copy_rows_ = bit_depth_ == 8 && !has_key_ &&
               (color_type_ == SPNG_COLOR_TYPE_GRAYSCALE ||
                (color_type_ == SPNG_COLOR_TYPE_TRUECOLOR && components_ == 3));
  return status_;
}

// count raw pixels into out, each `step` pixels after the one before.
void PngDecoder::convert(const std::uint8_t* raw, int count, unsigned char* out, int step) const {
  const int depth = bit_depth_;
  const auto n = static_cast<std::size_t>(count);
  // Distance in bytes between output pixels: an RGB picture in Adam7's first pass (step 8) moves
  // 24 bytes at a time, leaving the pixels between for later passes.
  const auto stride = static_cast<std::size_t>(step) * static_cast<std::size_t>(components_);
  switch (color_type_) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      for (std::size_t i = 0; i < n; ++i, out += stride) {
        // The key is compared before scaling: 16-bit 4660 and 4661 both become 18, yet only the
        // one equal to the key may turn white.
        const unsigned v = sample(raw, i, depth);
        *out = static_cast<unsigned char>(has_key_ && v == key_[0] ? 255 : to_8_bits(v, depth));
      }
      break;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      for (std::size_t i = 0; i < n; ++i, out += stride) {
        // Gray and alpha alternate, two samples to a pixel. Both are brought to 8 bits first, as
        // over_white expects values up to 255.
        const unsigned g = to_8_bits(sample(raw, 2 * i, depth), depth);
        const unsigned a = to_8_bits(sample(raw, 2 * i + 1, depth), depth);
        *out = static_cast<unsigned char>(over_white(g, a));
      }
      break;
    case SPNG_COLOR_TYPE_INDEXED: {
      const auto& map = image_color_map.c_map;
      for (std::size_t i = 0; i < n; ++i, out += stride) {
        const unsigned index = sample(raw, i, depth);  // below 256 at every depth
        out[0] = static_cast<unsigned char>(map[0][index]);
        // With one component the next byte belongs to another pixel, so only the first plane may
        // be written.
        if (components_ == 3) {
          out[1] = static_cast<unsigned char>(map[1][index]);
          out[2] = static_cast<unsigned char>(map[2][index]);
        }
      }
      break;
    }
    default: {  // truecolour, with alpha or a colour key
      const bool alpha = color_type_ == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
      const std::size_t per_pixel = alpha ? 4 : 3;
      for (std::size_t i = 0; i < n; ++i, out += stride) {
        const std::size_t s = per_pixel * i;
        const unsigned r = sample(raw, s, depth), g = sample(raw, s + 1, depth), b = sample(raw, s + 2, depth);
        unsigned rgb[3];
        if (has_key_ && r == key_[0] && g == key_[1] && b == key_[2]) {
          rgb[0] = rgb[1] = rgb[2] = 255;
        } else {
          // Without an alpha channel a is 255, and over_white returns the colour unchanged.
          const unsigned a = alpha ? to_8_bits(sample(raw, s + 3, depth), depth) : 255;
          rgb[0] = over_white(to_8_bits(r, depth), a);
          rgb[1] = over_white(to_8_bits(g, depth), a);
          rgb[2] = over_white(to_8_bits(b, depth), a);
        }
        // Gray is computed from the flattened colour, so transparency is accounted for first.
        if (components_ == 1) {
          *out = gray_of_rgb(static_cast<int>(rgb[0]), static_cast<int>(rgb[1]), static_cast<int>(rgb[2]));
        } else {
          out[0] = static_cast<unsigned char>(rgb[0]);
          out[1] = static_cast<unsigned char>(rgb[1]);
          out[2] = static_cast<unsigned char>(rgb[2]);
        }
      }
    }
  }
}

// Decodes the next row in file order; for pictures that are not interlaced, since it places a
// whole scanline as one row. row must hold width x components samples.
bool PngDecoder::read_row(unsigned char* row) {
  if (status_ != ReadStatus::ok) return false;
  if (next_row_ >= height_) {
    fail(SPNG_EOI, "reading a row past the last");
    return false;
  }
  unsigned char* target = copy_rows_ ? row : raw_.data();
  const int e = spng().spng_decode_row(ctx_, target, raw_.size());
  // libspng returns SPNG_EOI along with the last row, so it is success there and a fault on any
  // earlier row.
  if ((e != 0 && !(e == SPNG_EOI && next_row_ == height_ - 1)) || crc_damaged()) {
    fail(e, "decoding the picture data");
    return false;
  }
  if (!copy_rows_) convert(raw_.data(), width_, row, 1);
  ++next_row_;
  return true;
}

ReadStatus PngDecoder::read_picture(image_strct& img) {
  const auto row_bytes = static_cast<std::size_t>(width_) * static_cast<std::size_t>(components_);
  // img.data must already hold height x row_bytes bytes; a fault midway leaves it partly filled,
  // and the caller drops it.
  if (!interlaced_) {
    for (int y = 0; y < height_; ++y)
      if (!read_row(img.data + static_cast<std::size_t>(y) * row_bytes)) return status_;
    return status_;
  }
  // Each pass's scanline is converted and its pixels put in their places.
  for (;;) {
    // Asked before decoding, while it still describes the scanline about to come; afterwards it
    // would be the next one's.
    spng_row_info info{};
    if (const int e = spng().spng_get_row_info(ctx_, &info); e != 0) return fail(e, "decoding the picture data");
    const int e = spng().spng_decode_scanline(ctx_, raw_.data(), raw_.size());
    if ((e != 0 && e != SPNG_EOI) || crc_damaged()) return fail(e, "decoding the picture data");
    const Pass& pass = adam7[info.pass];
    // Pixels of this pass in a row, rounded up: at width 10 the first pass has (10 + 7) / 8 = 2
    // (columns 0 and 8), the second (10 - 4 + 7) / 8 = 1. At width 1 the second has 4 / 8 = 0, and
    // nothing is written.
    const int count = (width_ - pass.x0 + pass.dx - 1) / pass.dx;
    // row_num is the row in the full picture, not within the pass, so it addresses the block
    // directly.
    const auto y = static_cast<std::size_t>(info.row_num);
    if (count > 0 && y < static_cast<std::size_t>(height_))
      convert(raw_.data(), count,
              img.data + y * row_bytes + static_cast<std::size_t>(pass.x0) * static_cast<std::size_t>(components_),
              pass.dx);
    // Left only now because SPNG_EOI comes with a valid last scanline, which had to be converted
    // first.
    if (e == SPNG_EOI) break;
  }
  // Marks all rows as delivered, so a later read_row is refused.
  next_row_ = height_;
  return status_;
}

// Stops at the first fault; the rows before it have been filled, but status() tells that the
// picture is not to be used.
bool PngDecoder::read_rows(unsigned char* const* rows, int count) {
  for (int i = 0; i < count; ++i)
    if (!read_row(rows[i])) return false;
  return true;
}

// Unlike the other overload it reads no further bytes and looks at no CRC, as the fault is not the
// file's. It returns false so that a caller can pass the result on.
bool PngDecoder::fail(const char* text) {
  if (status_ == ReadStatus::ok) {
    note_failure("PNG refused: %s", text);
    status_ = ReadStatus::not_read;
  }
  return false;
}

bool PngDecoder::finish() {
  if (status_ != ReadStatus::ok) return false;
  // A repeated call after success does nothing; after a fault the status check above has already
  // answered.
  if (finished_) return true;
  finished_ = true;
  const int e = spng().spng_decode_chunks(ctx_);
  // The picture is whole: an IEND that is missing or cut short costs nothing.
  if ((e == 0 || e == SPNG_IO_EOF || e == SPNG_EOF) && !crc_damaged()) return true;
  // e may be 0 here, when only the CRC of the last IDAT or of IEND is wrong.
  fail(e, "reading the chunks after the picture data");
  return false;
}

int read_PNG_into_record(PngDecoder& decoder, const char* filename, image_strct* img_data) {
  if (create_picture_buffer(filename, img_data, decoder.width(), decoder.height(), decoder.components(),
                            BlockFill::row_by_row) != 0) {
    decoder.fail("Error allocating memory");
  } else if (decoder.read_picture(*img_data) == ReadStatus::ok) {
    // The result can be dropped because a fault in finish() also lands in status(), which decides
    // below whether the block is kept.
    decoder.finish();
  }
  // No picture is made from part of a PNG.
  if (decoder.status() != ReadStatus::ok) destroy_buffer(img_data);
  return code_of(decoder.status());
}

int read_PNG_source(ByteSource& bytes, const char* filename, image_strct* img_data) {
  if (img_data == nullptr) return code_of(ReadStatus::no_record);
  // Must come before start(), which takes the source from PNG_input_file. Declared ahead of the
  // decoder, it is also destroyed after it.
  const ReaderInput input{bytes, PNG_input_file};
  PngDecoder decoder;
  if (const ReadStatus s = decoder.start(*PNG_input_file, filename); s != ReadStatus::ok) return code_of(s);
  return read_PNG_into_record(decoder, filename, img_data);
}

int read_PNG_file(const char* filename, image_strct* img_data) {
  return read_named_file(filename, img_data, read_PNG_source);
}
