/*
 * Builds the version list as text, one line a library. The numbers come from the libraries'
 * headers, except libwebp's, which is asked of the shared library at run time.
 */
#include "io/library_versions.h"

#include <jpeglib.h>
#include <jxl/version.h>
#include <libheif/heif_version.h>
#include <spng.h>
#include <tiffvers.h>
#include <webp/decode.h>

#include "io/loaded_library.h"

namespace {

std::string version(const char* name, long major, long minor, long patch) {
  return std::string{name} + ' ' + std::to_string(major) + '.' + std::to_string(minor) + '.' +
         std::to_string(patch) + '\n';
}

}  // namespace

std::string library_versions() {
  // One decimal number holds all three parts: 2001005 splits into 2, 1 and 5.
  const long jpeg = LIBJPEG_TURBO_VERSION_NUMBER;
  // libwebp has no version macro: the decoder's own version, 0xMMmmpp, from the
  // library loaded for it (as for a WebP picture).
  static LoadedLibrary library{PELMORA_WEBP_SONAME};
  decltype(&::WebPGetDecoderVersion) decoder_version = nullptr;
  // -1 marks a library or symbol that cannot be had; its reason then takes the place of the
  // version, and the other lines still appear.
  const long webp_number = library.bind(decoder_version, "WebPGetDecoderVersion") ? decoder_version() : -1;
  // The shifts bind before the mask: 0x010302 gives 1.3.2.
  const std::string webp = webp_number >= 0
                               ? version("libwebp", webp_number >> 16, webp_number >> 8 & 0xFF, webp_number & 0xFF)
                               : "libwebp: " + library.why() + '\n';
  return version("libjpeg-turbo", jpeg / 1000000, jpeg / 1000 % 1000, jpeg % 1000) +
         version("libspng", SPNG_VERSION_MAJOR, SPNG_VERSION_MINOR, SPNG_VERSION_PATCH) + webp +
         std::string{"libheif "} + LIBHEIF_VERSION + '\n' +
         version("libtiff", TIFFLIB_MAJOR_VERSION, TIFFLIB_MINOR_VERSION, TIFFLIB_MICRO_VERSION) +
         version("libjxl", JPEGXL_MAJOR_VERSION, JPEGXL_MINOR_VERSION, JPEGXL_PATCH_VERSION);
}
