/*
 * Decodes the first frame of a JPEG XL file through libjxl, which is bound at run time, into
 * packed 8-bit rows. The whole file is read first; then one event loop drives the decoder: the
 * header gives size and channels, the colour event may store an ICC profile, the buffer request
 * allocates the pixels, and the full-image event ends the loop. The decoder's own allocations go
 * through a counter with a cap, which also decides the wording of a decoding error.
 */
#include "io/jxl_reader.h"

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <jxl/decode.h>

#include "base/limits.h"
#include "base/metadata.h"
#include "io/library_reader.h"
#include "io/loaded_library.h"

namespace {

// libjxl's memory, counted and capped: a small file cannot make the decoder hold
// more than the picture it may have needs (48 bytes a pixel of the pixel budget,
// enough for its float planes and groups, and 64 MiB).
struct CountedMemory {
  // Never passes cap, so cap - used cannot wrap. It counts the sizes asked for, without the
  // headers in front of the blocks.
  std::size_t used = 0;
  std::size_t cap = 0;
};

void* counted_alloc(void* opaque, std::size_t size) {
  auto* memory = static_cast<CountedMemory*>(opaque);
  // Compared with the room left, so no sum can overflow: with cap 100 and used 90, a request for
  // 11 is refused.
  if (size > memory->cap - memory->used) return nullptr;
  // The header holds one size_t but takes a whole max_align_t, so the address handed out keeps
  // malloc's alignment.
  auto* block = static_cast<std::size_t*>(std::malloc(size + sizeof(std::max_align_t)));
  if (block == nullptr) return nullptr;
  *block = size;
  // A plain counter is enough: no parallel runner is set, so libjxl decodes on the calling thread.
  memory->used += size;
  return reinterpret_cast<unsigned char*>(block) + sizeof(std::max_align_t);
}

// Steps back to the header counted_alloc wrote to learn the block's size. Null has no header, so
// it returns first.
void counted_free(void* opaque, void* address) {
  if (address == nullptr) return;
  auto* block = reinterpret_cast<std::size_t*>(static_cast<unsigned char*>(address) - sizeof(std::max_align_t));
  static_cast<CountedMemory*>(opaque)->used -= *block;
  std::free(block);
}

std::size_t memory_cap() {
  const std::int64_t budget = max_pixels;
  constexpr std::int64_t extra = std::int64_t{64} << 20;
  // Tested by division before multiplying, so the signed sum below cannot overflow. A budget of
  // 1,000,000 pixels gives 48,000,000 + 67,108,864 = 115,108,864 bytes.
  if (budget > (INT64_MAX - extra) / 48) return SIZE_MAX / 2;
  return static_cast<std::size_t>(budget * 48 + extra);
}

// libjxl, loaded when the first JPEG XL picture comes (io/loaded_library.h).
struct JxlLibrary {
  // The leading :: names the header's function, not the member of the same name. decltype only
  // takes its type, so this makes no link-time reference to libjxl.
  decltype(&::JxlDecoderCloseInput) JxlDecoderCloseInput = nullptr;
  decltype(&::JxlDecoderCreate) JxlDecoderCreate = nullptr;
  decltype(&::JxlDecoderDestroy) JxlDecoderDestroy = nullptr;
  decltype(&::JxlDecoderGetBasicInfo) JxlDecoderGetBasicInfo = nullptr;
  decltype(&::JxlDecoderGetColorAsICCProfile) JxlDecoderGetColorAsICCProfile = nullptr;
  decltype(&::JxlDecoderGetICCProfileSize) JxlDecoderGetICCProfileSize = nullptr;
  decltype(&::JxlDecoderImageOutBufferSize) JxlDecoderImageOutBufferSize = nullptr;
  decltype(&::JxlDecoderProcessInput) JxlDecoderProcessInput = nullptr;
  decltype(&::JxlDecoderSetImageOutBuffer) JxlDecoderSetImageOutBuffer = nullptr;
  decltype(&::JxlDecoderSetInput) JxlDecoderSetInput = nullptr;
  decltype(&::JxlDecoderSubscribeEvents) JxlDecoderSubscribeEvents = nullptr;
  // True only when every pointer below is bound; check it before calling through the table.
  bool ready = false;
  std::string why;

  JxlLibrary() {
    static LoadedLibrary library{PELMORA_JXL_SONAME};
    // The chain stops at the first symbol that is missing, leaving the later pointers null.
    ready = library.bind(JxlDecoderCloseInput, "JxlDecoderCloseInput") &&
            library.bind(JxlDecoderCreate, "JxlDecoderCreate") &&
            library.bind(JxlDecoderDestroy, "JxlDecoderDestroy") &&
            library.bind(JxlDecoderGetBasicInfo, "JxlDecoderGetBasicInfo") &&
            library.bind(JxlDecoderGetColorAsICCProfile, "JxlDecoderGetColorAsICCProfile") &&
            library.bind(JxlDecoderGetICCProfileSize, "JxlDecoderGetICCProfileSize") &&
            library.bind(JxlDecoderImageOutBufferSize, "JxlDecoderImageOutBufferSize") &&
            library.bind(JxlDecoderProcessInput, "JxlDecoderProcessInput") &&
            library.bind(JxlDecoderSetImageOutBuffer, "JxlDecoderSetImageOutBuffer") &&
            library.bind(JxlDecoderSetInput, "JxlDecoderSetInput") &&
            library.bind(JxlDecoderSubscribeEvents, "JxlDecoderSubscribeEvents");
    why = library.why();
  }
};

// Built once, on the first call. A failed load is kept too, so later pictures are refused with the
// same reason and no new attempt.
const JxlLibrary& jxl() {
  static const JxlLibrary library;
  return library;
}

struct DecoderDeleter {
  void operator()(JxlDecoder* d) const { jxl().JxlDecoderDestroy(d); }
};

}  // namespace

int decode_JXL_picture(ByteSource& source, const char* filename, LibraryPicture& picture) {
  start_library_read();
  if (!jxl().ready) return library_refusal(filename, jxl().why);
  FileBytes file;
  if (!read_whole_file(source, filename, file)) return 3;

  // Declared before the decoder, as file is, so both are destroyed after it: the decoder reads its
  // input in place and gives its memory back through this counter.
  CountedMemory memory;
  memory.cap = memory_cap();
  const JxlMemoryManager manager{&memory, counted_alloc, counted_free};
  std::unique_ptr<JxlDecoder, DecoderDeleter> decoder{jxl().JxlDecoderCreate(&manager)};
  if (!decoder) return library_refusal(filename, "no memory for the JPEG XL decoder");
  JxlDecoder* dec = decoder.get();
  int events = JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE;
  // Without this event the ICC branch in the loop never runs.
  if (keep_metadata) events |= JXL_DEC_COLOR_ENCODING;
  if (jxl().JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS ||
      jxl().JxlDecoderSetInput(dec, file.data(), file.size()) != JXL_DEC_SUCCESS)
    return library_refusal(filename, "the JPEG XL decoder cannot be set up");
  jxl().JxlDecoderCloseInput(dec);

  JxlBasicInfo info{};
  // Three channels is a placeholder until the header is read. The final 0 asks for rows without
  // padding, which the stride set after the loop relies on.
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  PixelOwner pixels{nullptr, no_release};
  std::size_t pixel_bytes = 0;
  int width = 0, height = 0;
  for (;;) {
    const JxlDecoderStatus status = jxl().JxlDecoderProcessInput(dec);
    // A refused allocation also arrives as a plain error, so memory use of half the cap or more is
    // taken as its sign.
    if (status == JXL_DEC_ERROR)
      return library_refusal(filename, memory.used >= memory.cap / 2
                                           ? "the JPEG XL picture needs more memory than the pixel"
                                             " budget allows (--max-pixels=N)"
                                           : "the JPEG XL data are damaged or use a feature libjxl"
                                             " does not read");
    if (status == JXL_DEC_NEED_MORE_INPUT)
      return library_refusal(filename, "the JPEG XL file ends before its first frame does");
    // The loop leaves at the first full image, so success here means the end came without one.
    if (status == JXL_DEC_SUCCESS)
      return library_refusal(filename, "the JPEG XL file holds no frame");
    if (status == JXL_DEC_BASIC_INFO) {
      if (jxl().JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS)
        return library_refusal(filename, "the JPEG XL header cannot be read");
      // The output is laid out as the orientation says: a sideways one swaps the sides.
      const bool sideways = info.orientation >= JXL_ORIENT_TRANSPOSE;
      // Stored as 400 by 300 with a quarter turn, the picture becomes 300 wide and 400 high.
      width = static_cast<int>(sideways ? info.ysize : info.xsize);
      height = static_cast<int>(sideways ? info.xsize : info.ysize);
      if (!within_pixel_budget(filename, width, height)) return 3;
      // Gray with alpha gives 1 + 1 = 2, colour without alpha 3. This must be settled before the
      // buffer size is asked for.
      format.num_channels = (info.num_color_channels == 1 ? 1 : 3) + (info.alpha_bits != 0 ? 1 : 0);
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      std::size_t size = 0;
      // The profile is optional: if either call fails, decoding goes on without storing one.
      if (jxl().JxlDecoderGetICCProfileSize(dec, &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &size) ==
              JXL_DEC_SUCCESS && size > 0) {
        std::vector<std::uint8_t> profile(size);
        if (jxl().JxlDecoderGetColorAsICCProfile(dec, &format, JXL_COLOR_PROFILE_TARGET_ORIGINAL,
                                           profile.data(), size) == JXL_DEC_SUCCESS)
          picture_metadata.icc_profile = std::move(profile);
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      std::size_t size = 0;
      if (jxl().JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS)
        return library_refusal(filename, "the JPEG XL picture's size cannot be had");
      // Allocated outside the decoder's memory manager, so it does not count against memory.cap.
      pixels = pixel_buffer(size);
      if (!pixels) return library_refusal(filename, "no memory for the JPEG XL picture");
      pixel_bytes = size;
      // libjxl writes here during later JxlDecoderProcessInput calls, so pixels must keep the
      // block until the loop ends.
      if (jxl().JxlDecoderSetImageOutBuffer(dec, &format, pixels.get(), size) != JXL_DEC_SUCCESS)
        return library_refusal(filename, "the JPEG XL picture cannot be given its buffer");
    } else if (status == JXL_DEC_FULL_IMAGE) {
      break;  // the first frame, composited: the rest of an animation is not read
    }
  }

  picture.width = width;
  picture.height = height;
  picture.channels = static_cast<int>(format.num_channels);
  const bool alpha = info.alpha_bits != 0;
  picture.alpha = !alpha ? Alpha::none : info.alpha_premultiplied ? Alpha::premultiplied : Alpha::straight;
  picture.rows = static_cast<const std::uint8_t*>(pixels.get());
  picture.stride = static_cast<std::size_t>(width) * format.num_channels;
  // Catches a frame finished without a buffer request (rows null) or with a short block: 300 by
  // 400 with 4 channels needs 1200 * 400 = 480,000 bytes.
  if (picture.rows == nullptr || pixel_bytes < picture.stride * static_cast<std::size_t>(height))
    return library_refusal(filename, "the JPEG XL decoder gave fewer pixels than its picture has");
  // Moving the owner leaves the block where it is, so rows stays valid after the decoder is gone.
  picture.owner = std::move(pixels);
  return 0;
}

// The local picture frees its pixels on return, after deliver_picture has filled the record from
// them.
int read_JXL_source(ByteSource& source, const char* filename, image_strct* img_data) {
  LibraryPicture picture;
  const int decoded = decode_JXL_picture(source, filename, picture);
  return decoded != 0 ? decoded : deliver_picture(filename, img_data, picture);
}
