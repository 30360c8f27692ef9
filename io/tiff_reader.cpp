/*
 * Decodes a TIFF page to 8-bit rows through libtiff, which is bound at run time. The whole file is
 * read into memory first, and libtiff reaches it through client procedures that share one
 * MemoryFile. Its errors and warnings arrive through handlers that share one TiffMessages, and any
 * error refuses the page even where the call itself succeeded. The page always passes through
 * libtiff's RGBA raster, from which a gray page is then thinned to one or two channels. The
 * library's ready flag has to be checked before any of its pointers is called.
 */
#include "io/tiff_reader.h"

#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <tiffio.h>

#include "base/buffer.h"
#include "base/console.h"
#include "base/limits.h"
#include "base/metadata.h"
#include "io/library_reader.h"
#include "io/loaded_library.h"

// libtiff packs a raster pixel into a 32-bit word with red in the lowest byte. Only in
// little-endian order does that put red at byte 0 and alpha at byte 3, the offsets the gray copy
// uses.
static_assert(std::endian::native == std::endian::little,
              "the RGBA raster is taken as R, G, B, A bytes, as it lies on a little-endian machine");

namespace {

// libtiff, loaded when the first TIFF comes (io/loaded_library.h).
struct TiffLibrary {
  // Each pointer takes its type from the declaration in tiffio.h, so a call through it is checked
  // like a direct call. All stay null until bound.
  decltype(&::TIFFClientOpenExt) TIFFClientOpenExt = nullptr;
  decltype(&::TIFFClose) TIFFClose = nullptr;
  decltype(&::TIFFGetField) TIFFGetField = nullptr;
  decltype(&::TIFFGetFieldDefaulted) TIFFGetFieldDefaulted = nullptr;
  decltype(&::TIFFOpenOptionsAlloc) TIFFOpenOptionsAlloc = nullptr;
  decltype(&::TIFFOpenOptionsFree) TIFFOpenOptionsFree = nullptr;
  decltype(&::TIFFOpenOptionsSetErrorHandlerExtR) TIFFOpenOptionsSetErrorHandlerExtR = nullptr;
  decltype(&::TIFFOpenOptionsSetMaxSingleMemAlloc) TIFFOpenOptionsSetMaxSingleMemAlloc = nullptr;
  decltype(&::TIFFOpenOptionsSetWarningHandlerExtR) TIFFOpenOptionsSetWarningHandlerExtR = nullptr;
  decltype(&::TIFFRGBAImageBegin) TIFFRGBAImageBegin = nullptr;
  decltype(&::TIFFRGBAImageEnd) TIFFRGBAImageEnd = nullptr;
  decltype(&::TIFFRGBAImageGet) TIFFRGBAImageGet = nullptr;
  decltype(&::TIFFRGBAImageOK) TIFFRGBAImageOK = nullptr;
  bool ready = false;
  std::string why;

  TiffLibrary() {
    static LoadedLibrary library{PELMORA_TIFF_SONAME};
    // The chain stops at the first name that does not bind, which leaves ready false and the
    // pointers after it null.
    ready = library.bind(TIFFClientOpenExt, "TIFFClientOpenExt") &&
            library.bind(TIFFClose, "TIFFClose") &&
            library.bind(TIFFGetField, "TIFFGetField") &&
            library.bind(TIFFGetFieldDefaulted, "TIFFGetFieldDefaulted") &&
            library.bind(TIFFOpenOptionsAlloc, "TIFFOpenOptionsAlloc") &&
            library.bind(TIFFOpenOptionsFree, "TIFFOpenOptionsFree") &&
            library.bind(TIFFOpenOptionsSetErrorHandlerExtR, "TIFFOpenOptionsSetErrorHandlerExtR") &&
            library.bind(TIFFOpenOptionsSetMaxSingleMemAlloc, "TIFFOpenOptionsSetMaxSingleMemAlloc") &&
            library.bind(TIFFOpenOptionsSetWarningHandlerExtR, "TIFFOpenOptionsSetWarningHandlerExtR") &&
            library.bind(TIFFRGBAImageBegin, "TIFFRGBAImageBegin") &&
            library.bind(TIFFRGBAImageEnd, "TIFFRGBAImageEnd") &&
            library.bind(TIFFRGBAImageGet, "TIFFRGBAImageGet") &&
            library.bind(TIFFRGBAImageOK, "TIFFRGBAImageOK");
    why = library.why();
  }
};

const TiffLibrary& libtiff() {
  // Built on the first call and kept for the rest of the run, so a failed load is not tried again.
  static const TiffLibrary library;
  return library;
}


// The file in memory, as libtiff's client procedures see it.
struct MemoryFile {
  const std::uint8_t* data;
  std::uint64_t size;
  // Next byte to read. It may lie past size after a seek, so it has to be compared with size
  // before any subtraction.
  std::uint64_t at = 0;
};

tmsize_t read_proc(thandle_t h, void* buffer, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  if (n <= 0 || f->at >= f->size) return 0;
  // A read across the end is cut short: with size 100, at 90 and n 20, it copies 10 bytes, and the
  // next read returns 0.
  const std::uint64_t count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->size - f->at);
  std::memcpy(buffer, f->data + f->at, count);
  f->at += count;
  return static_cast<tmsize_t>(count);
}
// The file is opened with "r", so there is nothing to write.
tmsize_t write_proc(thandle_t, void*, tmsize_t) { return 0; }
toff_t seek_proc(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  // Any whence other than SEEK_CUR and SEEK_END counts from the start.
  std::uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->size : 0;
  // Tested by subtraction because base + offset could wrap round to a small, valid-looking
  // position. On refusal the position stays where it was.
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  f->at = base + offset;  // past the end is allowed; reads there get nothing
  return f->at;
}
// The bytes belong to decode_TIFF_picture, so closing and unmapping release nothing.
int close_proc(thandle_t) { return 0; }
toff_t size_proc(thandle_t h) { return static_cast<MemoryFile*>(h)->size; }
// The file is in memory already: libtiff takes its strips from there as from a mapped
// file, with no copy of each strip into a buffer of its own.
int map_proc(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<std::uint8_t*>(f->data);
  *size = f->size;
  return 1;
}
void unmap_proc(thandle_t, void*, toff_t) {}

// What libtiff said while the page was read: its errors refuse the page (some damaged
// strips are reported only here, the call itself still succeeding); its warnings are
// shown, a line each.
struct TiffMessages {
  const char* filename;
  int errors = 0;
  std::string first_error;
};

std::string formatted(const char* module, const char* fmt, va_list args) {
  // Longer messages are cut to 1023 characters. The module, when there is one, goes in front as
  // "module: text".
  char text[1024];
  std::vsnprintf(text, sizeof text, fmt, args);
  return module != nullptr && *module != '\0' ? std::string{module} + ": " + text : std::string{text};
}

int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  auto* messages = static_cast<TiffMessages*>(user);
  // Only the first error's text is kept, since later ones often follow from it; the count still
  // rises with each.
  if (messages->errors++ == 0) messages->first_error = formatted(module, fmt, args);
  return 1;  // handled: libtiff's own handler prints nothing
}

int on_warning(TIFF*, void* user, const char* module, const char* fmt, va_list args) {
  const auto* messages = static_cast<TiffMessages*>(user);
  console_error("pelmora: %s: libtiff warning: %s\n", messages->filename,
                formatted(module, fmt, args).c_str());
  return 1;
}

struct TiffCloser {
  // unique_ptr skips its deleter for null, so this runs only for a handle the bound library
  // opened.
  void operator()(TIFF* t) const { libtiff().TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { libtiff().TIFFOpenOptionsFree(o); }
};

// A palette page's colour map into the shared map, as libtiff's RGBA interface takes
// it: the high byte of each 16-bit entry, or the entries as they are when every one
// is below 256 (a map written as 8-bit values). The count is the depth's.
void fill_color_map(TIFF* tif, int bits) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  if (bits < 1 || bits > 8 || !libtiff().TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return;
  // A 4-bit page has 16 entries. The limit of 8 bits keeps the count within the map's 256.
  const int entries = 1 << bits;
  // One entry of 256 or more makes the whole map 16-bit: 0x8000 then becomes 128, and an entry of
  // 200 becomes 0. In a map that stays below 256, 200 is kept as 200.
  bool eight_bit = true;
  for (int i = 0; i < entries; ++i)
    if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256) eight_bit = false;
  image_color_map.map_size = entries;
  for (int i = 0; i < entries; ++i) {
    image_color_map.c_map[0][i] = eight_bit ? red[i] : red[i] >> 8;
    image_color_map.c_map[1][i] = eight_bit ? green[i] : green[i] >> 8;
    image_color_map.c_map[2][i] = eight_bit ? blue[i] : blue[i] >> 8;
  }
}

// With --keep-metadata, the page's ICC profile tag.
void take_profile(TIFF* tif) {
  std::uint32_t size = 0;
  void* profile = nullptr;
  if (keep_metadata && libtiff().TIFFGetField(tif, TIFFTAG_ICCPROFILE, &size, &profile) && size > 0 && profile != nullptr) {
    // The profile's memory is libtiff's and goes when the TIFF is closed, so the bytes are copied
    // out here.
    const auto* bytes = static_cast<const std::uint8_t*>(profile);
    picture_metadata.icc_profile.assign(bytes, bytes + size);
  }
}

}  // namespace

// Returns 0 with picture filled, 3 when the file cannot be read or is over the pixel budget, or
// library_refusal's code. The rows and their owner are set only on success, though width and
// height may be set before a late refusal.
int decode_TIFF_picture(ByteSource& source, const char* filename, LibraryPicture& picture) {
  start_library_read();
  if (!libtiff().ready) return library_refusal(filename, libtiff().why);
  FileBytes file;
  if (!read_whole_file(source, filename, file)) return 3;

  TiffMessages messages{filename, 0, {}};
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options{libtiff().TIFFOpenOptionsAlloc()};
  if (!options) return library_refusal(filename, "no memory for libtiff");
  libtiff().TIFFOpenOptionsSetErrorHandlerExtR(options.get(), on_error, &messages);
  libtiff().TIFFOpenOptionsSetWarningHandlerExtR(options.get(), on_warning, &messages);
  // No single allocation of libtiff's may pass the most a picture within the budget needs.
  libtiff().TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(library_file_limit()));
  // Declared, like file and messages, before tif: locals are destroyed in reverse order, so
  // TIFFClose runs while the bytes and the handlers' data still exist.
  MemoryFile memory{file.data(), file.size()};
  std::unique_ptr<TIFF, TiffCloser> tif{libtiff().TIFFClientOpenExt(filename, "r", &memory, read_proc, write_proc,
                                                          seek_proc, close_proc, size_proc, map_proc,
                                                          unmap_proc, options.get())};
  if (!tif)
    return library_refusal(filename, "TIFFOpen failed" +
                                         (messages.errors ? ": " + messages.first_error : std::string{}));
  // An open can succeed and still have reported an error on the way.
  if (messages.errors) return library_refusal(filename, "libtiff error: " + messages.first_error);

  std::uint32_t width = 0, height = 0;
  libtiff().TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  libtiff().TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  // Asked before the raster is allocated, since width and height are only what the file claims.
  if (!within_pixel_budget(filename, width, height)) return 3;
  // libtiff's RGBA calls write their reason here and expect room for 1024 characters.
  char why[1024] = "";
  if (!libtiff().TIFFRGBAImageOK(tif.get(), why)) return library_refusal(filename, std::string{"TIFFRGBAImageOK: "} + why);
  take_profile(tif.get());

  std::uint16_t photometric = 0, samples = 1, bits = 1, extra_count = 0;
  std::uint16_t* extra = nullptr;
  libtiff().TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  // The defaulted calls supply TIFF's own defaults for absent tags: one sample, one bit, no extra
  // samples.
  libtiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  libtiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  libtiff().TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  const bool alpha = extra_count > 0;
  // Extra samples are taken off first, so gray with alpha, 2 samples of which 1 is extra, still
  // counts as gray.
  const bool gray = (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) &&
                    samples - extra_count == 1;

  // Widened before multiplying, as two 32-bit factors would wrap: 70,000 x 70,000 is already above
  // 2^32.
  const std::size_t pixels = std::size_t{width} * height;
  PixelOwner raster = pixel_buffer(pixels * 4);
  if (!raster) return library_refusal(filename, "no memory for the TIFF page's raster");
  // What TIFFReadRGBAImageOriented does, step by step, so a refusal names its step.
  TIFFRGBAImage reader;
  // The 0 tells libtiff to carry on past strips it cannot decode. Such damage then shows only in
  // messages.errors, which is why that is checked after the raster is read.
  if (!libtiff().TIFFRGBAImageBegin(&reader, tif.get(), 0, why))
    return library_refusal(filename, std::string{"TIFFRGBAImageBegin: "} + why);
  // Has to come after TIFFRGBAImageBegin, which sets a bottom-left origin; without this line the
  // rows would come bottom row first.
  reader.req_orientation = ORIENTATION_TOPLEFT;
  const int got = libtiff().TIFFRGBAImageGet(&reader, static_cast<std::uint32_t*>(raster.get()), width, height);
  // Releases what TIFFRGBAImageBegin set up, ahead of the checks so that both refusals pass
  // through it.
  libtiff().TIFFRGBAImageEnd(&reader);
  if (!got)
    return library_refusal(filename, "TIFFRGBAImageGet failed" +
                                         (messages.errors ? ": " + messages.first_error : std::string{}));
  if (messages.errors) return library_refusal(filename, "libtiff error: " + messages.first_error);

  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  const auto* rgba = static_cast<const std::uint8_t*>(raster.get());
  if (gray) {
    // One component (the raster's red), with its alpha handed over untouched.
    const int channels = alpha ? 2 : 1;
    PixelOwner gray_rows = pixel_buffer(pixels * channels);
    if (!gray_rows) return library_refusal(filename, "no memory for the TIFF page's raster");
    auto* out = static_cast<std::uint8_t*>(gray_rows.get());
    for (std::size_t i = 0; i < pixels; ++i) {
      // With alpha, pixel 3 goes from raster bytes 12 and 15 to output bytes 6 and 7.
      out[i * channels] = rgba[i * 4];
      if (alpha) out[i * channels + 1] = rgba[i * 4 + 3];
    }
    picture.channels = channels;
    picture.alpha = alpha ? Alpha::straight : Alpha::none;
    // Points into the block itself, which stays in place when its ownership moves to picture. The
    // full raster is freed on return.
    picture.rows = out;
    picture.stride = std::size_t{width} * channels;
    picture.owner = std::move(gray_rows);
  } else {
    if (photometric == PHOTOMETRIC_PALETTE) {
      // The raster already holds the palette's colours. The map is filled so that its grayness can
      // be tested and noted, while the rows keep four channels.
      fill_color_map(tif.get(), bits);
      picture.gray_palette = is_map_grey(&image_color_map, 1) == 1;
    }
    picture.channels = 4;
    // The raster's colours are premultiplied whatever the file says of its alpha.
    picture.alpha = alpha ? Alpha::premultiplied : Alpha::none;
    picture.rows = rgba;
    picture.stride = std::size_t{width} * 4;
    // Moving the raster avoids a second copy of the page, and rgba still points at the same block.
    picture.owner = std::move(raster);
  }
  return 0;
}

int read_TIFF_source(ByteSource& source, const char* filename, image_strct* img_data) {
  // Owns the decoded rows until deliver_picture has returned. When decoding fails its code is
  // passed on and img_data is not touched.
  LibraryPicture picture;
  const int decoded = decode_TIFF_picture(source, filename, picture);
  return decoded != 0 ? decoded : deliver_picture(filename, img_data, picture);
}
