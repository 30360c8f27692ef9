#include "io/library_versions.h"

#include <jpeglib.h>
#include <jxl/version.h>
#include <libheif/heif_version.h>
#include <spng.h>
#include <tiffvers.h>
#include <webp/decode.h>

namespace {

std::string version(const char* name, long major, long minor, long patch) {
  return std::string{name} + ' ' + std::to_string(major) + '.' + std::to_string(minor) + '.' +
         std::to_string(patch) + '\n';
}

}  // namespace

std::string library_versions() {
  const long jpeg = LIBJPEG_TURBO_VERSION_NUMBER;
  // libwebp has no version macro: the decoder's own version, 0xMMmmpp.
  const long webp = WebPGetDecoderVersion();
  return version("libjpeg-turbo", jpeg / 1000000, jpeg / 1000 % 1000, jpeg % 1000) +
         version("libspng", SPNG_VERSION_MAJOR, SPNG_VERSION_MINOR, SPNG_VERSION_PATCH) +
         version("libwebp", webp >> 16, webp >> 8 & 0xFF, webp & 0xFF) +
         std::string{"libheif "} + LIBHEIF_VERSION + '\n' +
         version("libtiff", TIFFLIB_MAJOR_VERSION, TIFFLIB_MINOR_VERSION, TIFFLIB_MICRO_VERSION) +
         version("libjxl", JPEGXL_MAJOR_VERSION, JPEGXL_MINOR_VERSION, JPEGXL_PATCH_VERSION);
}
