/*
 * Decodes the primary image of a HEIF file into 8-bit interleaved RGB or RGBA through libheif,
 * whose functions are bound at run time. The file is read whole into memory and parsed by a
 * context; the image handle then gives the sizes for the pixel budget and the colour profile, and
 * only after that are pixels decoded. The context's size limit is set twice, before parsing and
 * again before decoding. The pixels are not copied during decoding: the picture points into
 * libheif's image and takes ownership of it, while the other libheif objects are freed on every
 * return.
 */
#include "io/heif_reader.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "base/limits.h"
#include "base/metadata.h"
#include "io/library_reader.h"
#include "io/loaded_library.h"

namespace {

// libheif, loaded when the first HEIF picture comes (io/loaded_library.h).
struct HeifLibrary {
  // Each pointer takes its type from libheif's header, so calls through it are checked like direct
  // calls, while decltype alone needs no symbol at link time.
  decltype(&::heif_context_alloc) heif_context_alloc = nullptr;
  decltype(&::heif_context_free) heif_context_free = nullptr;
  decltype(&::heif_context_get_primary_image_handle) heif_context_get_primary_image_handle = nullptr;
  decltype(&::heif_context_read_from_memory_without_copy) heif_context_read_from_memory_without_copy = nullptr;
  decltype(&::heif_context_set_max_decoding_threads) heif_context_set_max_decoding_threads = nullptr;
  decltype(&::heif_context_set_maximum_image_size_limit) heif_context_set_maximum_image_size_limit = nullptr;
  decltype(&::heif_decode_image) heif_decode_image = nullptr;
  decltype(&::heif_decoding_options_alloc) heif_decoding_options_alloc = nullptr;
  decltype(&::heif_decoding_options_free) heif_decoding_options_free = nullptr;
  decltype(&::heif_image_get_height) heif_image_get_height = nullptr;
  decltype(&::heif_image_get_plane_readonly) heif_image_get_plane_readonly = nullptr;
  decltype(&::heif_image_get_width) heif_image_get_width = nullptr;
  decltype(&::heif_image_handle_get_color_profile_type) heif_image_handle_get_color_profile_type = nullptr;
  decltype(&::heif_image_handle_get_height) heif_image_handle_get_height = nullptr;
  decltype(&::heif_image_handle_get_raw_color_profile) heif_image_handle_get_raw_color_profile = nullptr;
  decltype(&::heif_image_handle_get_raw_color_profile_size) heif_image_handle_get_raw_color_profile_size = nullptr;
  decltype(&::heif_image_handle_get_width) heif_image_handle_get_width = nullptr;
  decltype(&::heif_image_handle_get_ispe_width) heif_image_handle_get_ispe_width = nullptr;
  decltype(&::heif_image_handle_get_ispe_height) heif_image_handle_get_ispe_height = nullptr;
  decltype(&::heif_image_handle_has_alpha_channel) heif_image_handle_has_alpha_channel = nullptr;
  decltype(&::heif_image_handle_is_premultiplied_alpha) heif_image_handle_is_premultiplied_alpha = nullptr;
  decltype(&::heif_image_handle_release) heif_image_handle_release = nullptr;
  decltype(&::heif_image_release) heif_image_release = nullptr;
  // True only when every bind succeeded. Until it has been checked, any of the pointers may still
  // be null.
  bool ready = false;
  std::string why;

  HeifLibrary() {
    // Static, so that the library object is not destroyed at the constructor's end while the
    // pointers bound from it are still in use.
    static LoadedLibrary library{PELMORA_HEIF_SONAME};
    // The chain stops at the first bind that fails and leaves the later pointers null. A member
    // added above needs its bind here too, or it stays null although ready is true.
    ready = library.bind(heif_context_alloc, "heif_context_alloc") &&
         library.bind(heif_context_free, "heif_context_free") &&
         library.bind(heif_context_get_primary_image_handle, "heif_context_get_primary_image_handle") &&
         library.bind(heif_context_read_from_memory_without_copy, "heif_context_read_from_memory_without_copy") &&
         library.bind(heif_context_set_max_decoding_threads, "heif_context_set_max_decoding_threads") &&
         library.bind(heif_context_set_maximum_image_size_limit, "heif_context_set_maximum_image_size_limit") &&
         library.bind(heif_decode_image, "heif_decode_image") &&
         library.bind(heif_decoding_options_alloc, "heif_decoding_options_alloc") &&
         library.bind(heif_decoding_options_free, "heif_decoding_options_free") &&
         library.bind(heif_image_get_height, "heif_image_get_height") &&
         library.bind(heif_image_get_plane_readonly, "heif_image_get_plane_readonly") &&
         library.bind(heif_image_get_width, "heif_image_get_width") &&
         library.bind(heif_image_handle_get_color_profile_type, "heif_image_handle_get_color_profile_type") &&
         library.bind(heif_image_handle_get_height, "heif_image_handle_get_height") &&
         library.bind(heif_image_handle_get_raw_color_profile, "heif_image_handle_get_raw_color_profile") &&
         library.bind(heif_image_handle_get_raw_color_profile_size, "heif_image_handle_get_raw_color_profile_size") &&
         library.bind(heif_image_handle_get_width, "heif_image_handle_get_width") &&
         library.bind(heif_image_handle_get_ispe_width, "heif_image_handle_get_ispe_width") &&
         library.bind(heif_image_handle_get_ispe_height, "heif_image_handle_get_ispe_height") &&
         library.bind(heif_image_handle_has_alpha_channel, "heif_image_handle_has_alpha_channel") &&
         library.bind(heif_image_handle_is_premultiplied_alpha, "heif_image_handle_is_premultiplied_alpha") &&
         library.bind(heif_image_handle_release, "heif_image_handle_release") &&
         library.bind(heif_image_release, "heif_image_release");
    why = library.why();
  }
};

// Built on the first call and kept for the rest of the process, a failed load included: later
// pictures get the same answer without another try.
const HeifLibrary& heif() {
  static const HeifLibrary library;
  return library;
}

// The deleters look the release function up through heif() when they run. A unique_ptr skips its
// deleter for null, so they run only for objects that the bound library has made.
struct ContextDeleter {
  void operator()(heif_context* c) const { heif().heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif().heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif().heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif().heif_decoding_options_free(o); }
};

// Names the step that failed before libheif's own text, or "failed" when there is none, as in
// "heif_decode_image: failed".
int refused(const char* filename, const char* call, const heif_error& error) {
  return library_refusal(filename, std::string{call} + ": " +
                                       (error.message != nullptr ? error.message : "failed"));
}

// With --keep-metadata, the profile of a colr box given as ICC data.
void take_profile(const heif_image_handle* handle) {
  if (!keep_metadata) return;
  const heif_color_profile_type type = heif().heif_image_handle_get_color_profile_type(handle);
  // These two types carry ICC bytes; other kinds, such as nclx with its numeric colour codes, have
  // no ICC data to keep.
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return;
  const std::size_t size = heif().heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0) return;
  std::vector<std::uint8_t> profile(size);
  // A profile that cannot be read does not refuse the picture: the metadata is left as it was and
  // decoding goes on.
  if (heif().heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok)
    picture_metadata.icc_profile = std::move(profile);
}

}  // namespace

// The longest side a HEIF picture may have: a JPEG holds no more.
constexpr std::int64_t max_heif_side = 65535;

// Returns 0 or a code for the failure. The fields of picture are assigned only after the last
// check, so a failed decode leaves it as the caller passed it.
int decode_HEIF_picture(ByteSource& source, const char* filename, LibraryPicture& picture) {
  start_library_read();
  // Must come before any call through heif(), since its pointers may be null when the library is
  // not ready.
  if (!heif().ready) return library_refusal(filename, heif().why);
  // Declared before the context, and so destroyed after it: the context works on these bytes
  // without a copy of its own.
  FileBytes file;
  if (!read_whole_file(source, filename, file)) return 3;

  std::unique_ptr<heif_context, ContextDeleter> context{heif().heif_context_alloc()};
  if (!context) return library_refusal(filename, "no memory for the HEIF decoder");
  // libheif's own limit on a side (it holds for the sizes a file claims and for the
  // coded pictures it decodes): while the file is read, no side beyond the budget
  // or 65535, JPEG's largest; the budget itself is checked from the handle.
  const std::int64_t side = std::min<std::int64_t>(max_pixels, max_heif_side);
  heif().heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(side < 1 ? 1 : side));
  // Zero has libheif decode in the calling thread instead of starting threads of its own.
  heif().heif_context_set_max_decoding_threads(context.get(), 0);
  heif_error error = heif().heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(), nullptr);
  if (error.code != heif_error_Ok) return refused(filename, "heif_context_read_from_memory", error);

  heif_image_handle* raw_handle = nullptr;
  error = heif().heif_context_get_primary_image_handle(context.get(), &raw_handle);
  // Owned before the error is looked at, so that no return can leak it; a null handle is harmless
  // here.
  std::unique_ptr<heif_image_handle, HandleDeleter> handle{raw_handle};
  if (error.code != heif_error_Ok) return refused(filename, "heif_context_get_primary_image_handle", error);
  const int width = heif().heif_image_handle_get_width(handle.get());
  const int height = heif().heif_image_handle_get_height(handle.get());
  // Asked from the handle's sizes, before any memory is spent on decoded pixels.
  if (!within_pixel_budget(filename, width, height)) return 3;
  // The coded picture may claim more than the file's header does, and libheif makes
  // its planes at the coded size before it looks further (a 1 KB file had it take
  // 10 GB): no side of a decoded picture may pass the longer side the header claims,
  // before its crop and turns (ispe) or after them.
  const int claimed_side = std::max({width, height, heif().heif_image_handle_get_ispe_width(handle.get()),
                                     heif().heif_image_handle_get_ispe_height(handle.get()), 1});
  // Must be set before heif_decode_image to bind it. A picture coded as 4000 by 3000 and turned a
  // quarter has width 3000 and height 4000, so the limit is 4000 and either orientation passes.
  heif().heif_context_set_maximum_image_size_limit(context.get(), claimed_side);
  take_profile(handle.get());

  // This one flag picks the decoded layout here and the channel count below; the two must agree,
  // or pixels would be read at the wrong step.
  const bool alpha = heif().heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const bool premultiplied = heif().heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
  std::unique_ptr<heif_decoding_options, OptionsDeleter> options{heif().heif_decoding_options_alloc()};
  if (!options) return library_refusal(filename, "no memory for the HEIF decoder");
  // Sources with more than 8 bits a sample are brought down to 8, since the rows are handed on as
  // single bytes.
  options->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  error = heif().heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options.get());
  std::unique_ptr<heif_image, ImageDeleter> image{raw_image};
  if (error.code != heif_error_Ok) return refused(filename, "heif_decode_image", error);

  // The distance in bytes between row starts, which can exceed width times channels because
  // libheif may pad its rows.
  int stride = 0;
  const std::uint8_t* plane = heif().heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || stride <= 0) return library_refusal(filename, "heif_decode_image: no pixels");
  // Taken from the decoded image and not from the handle, so that the sizes describe the very
  // plane that rows points to.
  picture.width = heif().heif_image_get_width(image.get(), heif_channel_interleaved);
  picture.height = heif().heif_image_get_height(image.get(), heif_channel_interleaved);
  picture.channels = alpha ? 4 : 3;
  // Premultiplication counts only when there is an alpha channel; without one the flag is ignored.
  picture.alpha = !alpha ? Alpha::none : premultiplied ? Alpha::premultiplied : Alpha::straight;
  // Points into the libheif image, so it is valid only as long as the owner set below holds that
  // image.
  picture.rows = plane;
  picture.stride = static_cast<std::size_t>(stride);
  // The decoded image stands alone: the file and the context go now, the image stays
  // with the picture.
  picture.owner = PixelOwner{image.release(), [](void* i) { heif().heif_image_release(static_cast<heif_image*>(i)); }};
  return 0;
}

// A failed decode returns its code unchanged and img_data is not touched. Otherwise picture has to
// live until deliver_picture is done, because its rows are still libheif's memory.
int read_HEIF_source(ByteSource& source, const char* filename, image_strct* img_data) {
  LibraryPicture picture;
  const int decoded = decode_HEIF_picture(source, filename, picture);
  return decoded != 0 ? decoded : deliver_picture(filename, img_data, picture);
}
