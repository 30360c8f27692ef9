/*
 * Decodes a WebP file, read whole into memory, into a LibraryPicture whose owner keeps the pixels
 * alive. decode_WEBP_picture probes the header, checks the size against the pixel budget and takes
 * the metadata; a still picture is then decoded into a buffer made here, while an animation goes
 * to decode_animation_frame, which lends out the decoder's own canvas. read_WEBP_source adds the
 * delivery. The library calls go through the one table that webp() returns, and its ready flag
 * must be tested before any of them.
 */
#include "io/webp_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <webp/decode.h>
#include <webp/demux.h>

#include "base/limits.h"
#include "base/metadata.h"
#include "io/exif.h"
#include "io/library_reader.h"
#include "io/loaded_library.h"

namespace {

// libwebp and its demuxer, loaded when the first WebP comes (io/loaded_library.h).
// The header's inline entry points are spelt out here: they call the libraries'
// version-checked ones with the version of the header built against.
struct WebpLibrary {
  // decltype only reads the header's declarations, so each pointer has the exact signature and the
  // program need not link against the libraries.
  decltype(&::WebPGetFeaturesInternal) WebPGetFeaturesInternal = nullptr;
  decltype(&::WebPInitDecoderConfigInternal) WebPInitDecoderConfigInternal = nullptr;
  decltype(&::WebPDecode) WebPDecode = nullptr;
  decltype(&::WebPFreeDecBuffer) WebPFreeDecBuffer = nullptr;
  decltype(&::WebPDemuxInternal) WebPDemuxInternal = nullptr;
  decltype(&::WebPDemuxDelete) WebPDemuxDelete = nullptr;
  decltype(&::WebPDemuxGetChunk) WebPDemuxGetChunk = nullptr;
  decltype(&::WebPDemuxReleaseChunkIterator) WebPDemuxReleaseChunkIterator = nullptr;
  decltype(&::WebPAnimDecoderOptionsInitInternal) WebPAnimDecoderOptionsInitInternal = nullptr;
  decltype(&::WebPAnimDecoderNewInternal) WebPAnimDecoderNewInternal = nullptr;
  decltype(&::WebPAnimDecoderGetInfo) WebPAnimDecoderGetInfo = nullptr;
  decltype(&::WebPAnimDecoderGetNext) WebPAnimDecoderGetNext = nullptr;
  decltype(&::WebPAnimDecoderDelete) WebPAnimDecoderDelete = nullptr;
  // True only when every bind below succeeded; otherwise some pointers may still be null and must
  // not be called.
  bool ready = false;
  std::string why;

  WebpLibrary() {
    // Static, so both libraries outlive this constructor: the pointers bound here are called long
    // after it returns.
    static LoadedLibrary decoder{PELMORA_WEBP_SONAME};
    static LoadedLibrary demuxer{PELMORA_WEBPDEMUX_SONAME};
    // The chain stops at the first name that fails, leaving the later pointers null.
    ready = decoder.bind(WebPGetFeaturesInternal, "WebPGetFeaturesInternal") &&
            decoder.bind(WebPInitDecoderConfigInternal, "WebPInitDecoderConfigInternal") &&
            decoder.bind(WebPDecode, "WebPDecode") && decoder.bind(WebPFreeDecBuffer, "WebPFreeDecBuffer") &&
            demuxer.bind(WebPDemuxInternal, "WebPDemuxInternal") &&
            demuxer.bind(WebPDemuxDelete, "WebPDemuxDelete") &&
            demuxer.bind(WebPDemuxGetChunk, "WebPDemuxGetChunk") &&
            demuxer.bind(WebPDemuxReleaseChunkIterator, "WebPDemuxReleaseChunkIterator") &&
            demuxer.bind(WebPAnimDecoderOptionsInitInternal, "WebPAnimDecoderOptionsInitInternal") &&
            demuxer.bind(WebPAnimDecoderNewInternal, "WebPAnimDecoderNewInternal") &&
            demuxer.bind(WebPAnimDecoderGetInfo, "WebPAnimDecoderGetInfo") &&
            demuxer.bind(WebPAnimDecoderGetNext, "WebPAnimDecoderGetNext") &&
            demuxer.bind(WebPAnimDecoderDelete, "WebPAnimDecoderDelete");
    why = !decoder.why().empty() ? decoder.why() : demuxer.why();
  }
  // On a version mismatch libwebp answers VP8_STATUS_INVALID_PARAM, so the user sees the "bad
  // parameter" words.
  VP8StatusCode GetFeatures(const std::uint8_t* data, std::size_t size, WebPBitstreamFeatures* features) const {
    return WebPGetFeaturesInternal(data, size, features, WEBP_DECODER_ABI_VERSION);
  }
  int InitDecoderConfig(WebPDecoderConfig* config) const {
    return WebPInitDecoderConfigInternal(config, WEBP_DECODER_ABI_VERSION);
  }
  // The 0 refuses partial data: a file cut short gives a null demuxer.
  WebPDemuxer* Demux(const WebPData* data) const { return WebPDemuxInternal(data, 0, nullptr, WEBP_DEMUX_ABI_VERSION); }
  int AnimDecoderOptionsInit(WebPAnimDecoderOptions* options) const {
    return WebPAnimDecoderOptionsInitInternal(options, WEBP_DEMUX_ABI_VERSION);
  }
  WebPAnimDecoder* AnimDecoderNew(const WebPData* data, const WebPAnimDecoderOptions* options) const {
    return WebPAnimDecoderNewInternal(data, options, WEBP_DEMUX_ABI_VERSION);
  }
};

// Built on the first call and kept, so a failed load is not tried again.
const WebpLibrary& webp() {
  static const WebpLibrary library;
  return library;
}


// The default also covers codes not listed here, such as a user abort.
const char* status_words(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "the WebP decoder ran out of memory";
    case VP8_STATUS_INVALID_PARAM: return "the WebP decoder was given a bad parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "the WebP data are damaged (bitstream error)";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "the WebP file uses a feature libwebp does not read";
    case VP8_STATUS_SUSPENDED: return "the WebP decoder stopped (suspended)";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the WebP file ends before its picture does";
    default: return "the WebP decoder failed";
  }
}

// unique_ptr never calls its deleter on null, so a failed creation needs no test here or in
// AnimDeleter.
struct DemuxDeleter {
  void operator()(WebPDemuxer* d) const { webp().WebPDemuxDelete(d); }
};
struct AnimDeleter {
  void operator()(WebPAnimDecoder* d) const { webp().WebPAnimDecoderDelete(d); }
};

// The EXIF orientation and, with --keep-metadata, the EXIF and ICCP chunks.
void take_metadata(const WebPData& data, const char* filename) {
  // Without a demuxer the metadata are skipped and the picture is still decoded.
  std::unique_ptr<WebPDemuxer, DemuxDeleter> demux{webp().Demux(&data)};
  if (!demux) return;
  WebPChunkIterator chunk;
  // Chunks are numbered from 1. The iterator is released only where the lookup succeeded.
  if (webp().WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk)) {
    take_exif_orientation(chunk.chunk.bytes, chunk.chunk.size, filename);
    webp().WebPDemuxReleaseChunkIterator(&chunk);
  }
  if (keep_metadata && webp().WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
    // Copied, because the chunk's bytes point into the file's buffer, which does not outlive the
    // read.
    picture_metadata.icc_profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    webp().WebPDemuxReleaseChunkIterator(&chunk);
  }
}

// The animation's decoder owns its canvas, and reads the file's bytes while it lives:
// both are kept with the picture.
struct AnimationFrame {
  // Declared before decoder so that it is destroyed after it: members go in reverse order, and the
  // decoder reads these bytes.
  FileBytes file;
  std::unique_ptr<WebPAnimDecoder, AnimDeleter> decoder;
};

// Takes the bytes out of file, which the caller must not use afterwards. picture is filled only
// once the frame is decoded; an earlier return frees everything through frame.
int decode_animation_frame(const char* filename, FileBytes& file, LibraryPicture& picture) {
  auto frame = std::make_unique<AnimationFrame>();
  frame->file = std::move(file);
  // Made after the move, so that it views the bytes where they will stay.
  const WebPData data{frame->file.data(), frame->file.size()};
  WebPAnimDecoderOptions options;
  if (!webp().AnimDecoderOptionsInit(&options)) return library_refusal(filename, "libwebp is not usable");
  // Must agree with the 4 channels and the stride of width * 4 set below.
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  frame->decoder.reset(webp().AnimDecoderNew(&data, &options));
  WebPAnimInfo info;
  if (!frame->decoder || !webp().WebPAnimDecoderGetInfo(frame->decoder.get(), &info))
    return library_refusal(filename, "the WebP animation cannot be read (WebPAnimDecoderNew failed)");
  if (!within_pixel_budget(filename, info.canvas_width, info.canvas_height)) return 3;
  std::uint8_t* canvas = nullptr;
  int timestamp = 0;
  // The canvas belongs to the decoder, and another call would paint over it; one call gives the
  // first frame.
  if (!webp().WebPAnimDecoderGetNext(frame->decoder.get(), &canvas, &timestamp))
    return library_refusal(filename, "the first frame of the WebP animation cannot be decoded");
  picture.width = static_cast<int>(info.canvas_width);
  picture.height = static_cast<int>(info.canvas_height);
  picture.channels = 4;
  picture.alpha = Alpha::straight;  // the canvas starts fully transparent: what stays clear is white
  picture.rows = canvas;
  picture.stride = static_cast<std::size_t>(picture.width) * 4;
  // rows points into the canvas, so the owner holds the whole frame: deleting it frees the
  // decoder, the canvas and the file's bytes together.
  picture.owner = PixelOwner{frame.release(), [](void* p) { delete static_cast<AnimationFrame*>(p); }};
  return 0;
}

}  // namespace

int decode_WEBP_picture(ByteSource& source, const char* filename, LibraryPicture& picture) {
  start_library_read();
  if (!webp().ready) return library_refusal(filename, webp().why);
  FileBytes file;
  if (!read_whole_file(source, filename, file)) return 3;
  const WebPData data{file.data(), file.size()};
  WebPBitstreamFeatures features;
  // Reads only the header, so the size can be refused before any pixel memory is asked for.
  const VP8StatusCode probed = webp().GetFeatures(file.data(), file.size(), &features);
  if (probed != VP8_STATUS_OK) return library_refusal(filename, status_words(probed));
  if (!within_pixel_budget(filename, features.width, features.height)) return 3;
  take_metadata(data, filename);
  // Must follow take_metadata: this call moves the file's bytes away, and data views them.
  if (features.has_animation) return decode_animation_frame(filename, file, picture);

  WebPDecoderConfig config;
  // Fills the whole config with defaults, so it has to come before the output fields are set.
  if (!webp().InitDecoderConfig(&config)) return library_refusal(filename, "libwebp is not usable");
  // A lossy picture without alpha paints every pixel opaque: it is decoded straight
  // to RGB. Any other is decoded RGBA, since what a lossless decoder cannot paint (a
  // palette index beyond the palette) comes out transparent, and so white.
  const bool opaque = features.format == 1 && !features.has_alpha;
  const int channels = opaque ? 3 : 4;
  // Rows are packed without padding: 101 pixels take 303 bytes as RGB and 404 as RGBA.
  const std::size_t stride = static_cast<std::size_t>(features.width) * channels;
  PixelOwner pixels = pixel_buffer(stride * static_cast<std::size_t>(features.height));
  if (!pixels) return library_refusal(filename, status_words(VP8_STATUS_OUT_OF_MEMORY));
  config.output.colorspace = opaque ? MODE_RGB : MODE_RGBA;
  // libwebp then writes straight into pixels, and WebPFreeDecBuffer leaves that block alone.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = static_cast<std::uint8_t*>(pixels.get());
  config.output.u.RGBA.stride = static_cast<int>(stride);
  // libwebp checks this against the stride and height, and refuses a buffer that is too small.
  config.output.u.RGBA.size = stride * static_cast<std::size_t>(features.height);
  const VP8StatusCode decoded = webp().WebPDecode(file.data(), file.size(), &config);
  // Called before the status is tested, so that it runs after a failed decode too.
  webp().WebPFreeDecBuffer(&config.output);
  if (decoded != VP8_STATUS_OK) return library_refusal(filename, status_words(decoded));
  // No cropping or scaling is set, so this is the probed width that the stride was made from.
  picture.width = config.output.width;
  picture.height = config.output.height;
  picture.channels = channels;
  picture.alpha = opaque ? Alpha::none : Alpha::straight;
  picture.rows = static_cast<const std::uint8_t*>(pixels.get());
  picture.stride = stride;
  // Comes after rows is set, since pixels gives up the block here; the block itself does not move.
  picture.owner = std::move(pixels);
  return 0;
}

// A refused decode returns its code at once and leaves img_data untouched.
int read_WEBP_source(ByteSource& source, const char* filename, image_strct* img_data) {
  LibraryPicture picture;
  const int decoded = decode_WEBP_picture(source, filename, picture);
  return decoded != 0 ? decoded : deliver_picture(filename, img_data, picture);
}
