#include "io/jpeg_io.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "base/console.h"
#include "base/limits.h"
#include "base/metadata.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "base/buffer.h"
#include "io/exif.h"
#include "io/output_file.h"

// The bridge's state: the record being read or written and the row cursor in it.
static image_strct* image_buffer = nullptr;
static unsigned char* image_buffer_ptr = nullptr;

namespace {

// The library's warnings (damaged data it reads past, a table it cannot code as
// asked): its formatted text on standard error as a line that names the file,
// "pelmora: NAME: Premature end of JPEG file". Of a picture's warnings the first is
// printed and later ones are counted (trace level 0). Every function the library
// calls back is noexcept: an exception must never cross the library's C frames
// (console text never throws, and the destination's buffer is reserved before the
// library starts).
void warning_for(j_common_ptr cinfo, const char* filename) noexcept {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  console_error("pelmora: %s: %s\n", filename, text);
}

// ---- Reading ---------------------------------------------------------------------

// The library's error manager with the recovery point of the call in progress.
// Every method of the decoder sets the point before it calls the library, and
// only trivially destructible objects live in those frames.
struct bridge_error_mgr {
  jpeg_error_mgr pub;
  std::jmp_buf setjmp_buffer;
  const char* filename;  // the picture, for our own messages
};

void reader_warning(j_common_ptr cinfo) noexcept {
  warning_for(cinfo, reinterpret_cast<bridge_error_mgr*>(cinfo->err)->filename);
}

[[noreturn]] void jump_back(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<bridge_error_mgr*>(cinfo->err);
  jpeg_destroy(cinfo);  // all memory the library holds for this read
  std::longjmp(err->setjmp_buffer, 1);
}

// The library's fatal-error exit during a read. Its text is the reason the word
// fails, said in the word's line on standard error ("pelmora: NAME: Not a JPEG
// file: starts with 0x89 0x50"). A picture that needs more of the library's memory
// than the limit is said to be so in words of our own after the library's terse text.
[[noreturn]] void error_exit(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  note_failure("%s", text);
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE || cinfo->err->msg_code == JERR_OUT_OF_MEMORY)
    note_failure("decoding this picture needs more than the %lld MB the pixel budget allows"
                 " (--max-pixels=N)",
                 static_cast<long long>(jpeg_memory_limit() >> 20));
  jump_back(cinfo);
}

// The bridge's own fatal errors, said like the library's.
[[noreturn]] void bridge_fatal(j_decompress_ptr cinfo, const char* text) {
  note_failure("%s", text);
  jump_back(reinterpret_cast<j_common_ptr>(cinfo));
}

// The decoder is never asked to quantise, so a colour map means something is wrong.
[[maybe_unused]] void put_color_map(j_decompress_ptr cinfo) {
  bridge_fatal(cinfo, "colormap routine. What is wrong?");
}

// A progressive picture is decoded scan by scan, each scan a pass over the whole
// picture: a small file can hold thousands of scans of a large picture. The
// library asks this monitor before each row of blocks it takes in, so the work
// is stopped as soon as the scans seen exceed the limit for the picture's size.
struct scan_monitor {
  jpeg_progress_mgr pub;
  std::int64_t pixels_per_scan;
};

void watch_scans(j_common_ptr cinfo) noexcept {
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  const auto* monitor = reinterpret_cast<scan_monitor*>(cinfo->progress);
  const std::int64_t scans = dinfo->input_scan_number;
  if (scans <= 1 || scans <= scan_work_limit() / monitor->pixels_per_scan) return;
  char text[JMSG_LENGTH_MAX];
  std::snprintf(text, sizeof text,
                "more than %lld scans for a picture of %u x %u pixels (the limit of"
                " decoding work grows with --max-pixels=N)",
                static_cast<long long>(scan_work_limit() / monitor->pixels_per_scan),
                static_cast<unsigned>(dinfo->image_width), static_cast<unsigned>(dinfo->image_height));
  bridge_fatal(dinfo, text);
}

// ---- Writing ---------------------------------------------------------------------

// The library's compressed bytes go to an OutputFile. A write that fails is a
// fatal error of the library, which ends the encoding at the writer's own
// recovery point; the OutputFile keeps why it failed.
struct OutputDestination {
  jpeg_destination_mgr pub;
  OutputFile* output;
  JOCTET buffer[1 << 16];
};

void init_destination(j_compress_ptr cinfo) noexcept {
  auto* dest = reinterpret_cast<OutputDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = sizeof dest->buffer;
}

boolean empty_output_buffer(j_compress_ptr cinfo) noexcept {
  auto* dest = reinterpret_cast<OutputDestination*>(cinfo->dest);
  if (!dest->output->write(dest->buffer, sizeof dest->buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = sizeof dest->buffer;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) noexcept {
  auto* dest = reinterpret_cast<OutputDestination*>(cinfo->dest);
  const std::size_t used = sizeof dest->buffer - dest->pub.free_in_buffer;
  if (used > 0 && !dest->output->write(dest->buffer, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// A fatal error while writing returns to the writer, which removes the output
// and lets the run go on; its text is kept for the writer's message.
struct writer_error_mgr {
  jpeg_error_mgr pub;
  std::jmp_buf setjmp_buffer;
  char reason[JMSG_LENGTH_MAX];
  const char* filename;  // the file written, for its warnings
};

void writer_warning(j_common_ptr cinfo) noexcept {
  warning_for(cinfo, reinterpret_cast<writer_error_mgr*>(cinfo->err)->filename);
}

[[noreturn]] void writer_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<writer_error_mgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->reason);
  std::longjmp(err->setjmp_buffer, 1);
}

}  // namespace

// ---- JpegDecoder -----------------------------------------------------------------

namespace {

// The library's source manager over the picture's ByteSource: the library reads
// the ByteSource's blocks in place, so the bytes the dispatch looked at are the
// library's first bytes too. At the end of the file it gets an end-of-image
// marker after a warning, and an empty file is a fatal error, as with a stdio
// source.
struct byte_source_mgr {
  jpeg_source_mgr pub;
  ByteSource* bytes;
  bool start_of_file;
  JOCTET end_of_image[2];
};

void init_byte_source(j_decompress_ptr cinfo) noexcept {
  reinterpret_cast<byte_source_mgr*>(cinfo->src)->start_of_file = true;
}

boolean fill_from_byte_source(j_decompress_ptr cinfo) noexcept {
  auto* src = reinterpret_cast<byte_source_mgr*>(cinfo->src);
  ByteSource& bytes = *src->bytes;
  if (!bytes.refill()) {
    if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    src->end_of_image[0] = 0xFF;
    src->end_of_image[1] = JPEG_EOI;
    src->pub.next_input_byte = src->end_of_image;
    src->pub.bytes_in_buffer = 2;
  } else {
    // The library is done with the previous block when it asks for more, so the
    // block in hand is handed over whole and taken at once.
    src->pub.next_input_byte = bytes.in_hand();
    src->pub.bytes_in_buffer = bytes.in_hand_count();
    bytes.take(bytes.in_hand_count());
  }
  src->start_of_file = false;
  return TRUE;
}

void skip_in_byte_source(j_decompress_ptr cinfo, long num_bytes) noexcept {
  jpeg_source_mgr* src = cinfo->src;
  if (num_bytes <= 0) return;
  while (num_bytes > static_cast<long>(src->bytes_in_buffer)) {
    num_bytes -= static_cast<long>(src->bytes_in_buffer);
    (*src->fill_input_buffer)(cinfo);
  }
  src->next_input_byte += num_bytes;
  src->bytes_in_buffer -= static_cast<std::size_t>(num_bytes);
}

void term_byte_source(j_decompress_ptr) noexcept {}

}  // namespace

struct JpegDecoder::State {
  jpeg_decompress_struct cinfo;
  bridge_error_mgr jerr;
  byte_source_mgr source;
  scan_monitor monitor;
  bool live;  // the library's decompressor exists (a fatal error destroys it)
  // A CMYK or YCCK file is decoded as CMYK into these rows and turned into RGB
  // (or gray) here: the library makes no RGB of such files.
  bool cmyk;
  bool adobe_inverted;  // an Adobe APP14 marker: the samples are stored inverted
  unsigned char* cmyk_rows;
};

JpegDecoder::JpegDecoder() : state_{new State} { std::memset(state_.get(), 0, sizeof(State)); }

JpegDecoder::~JpegDecoder() {
  if (state_->live) jpeg_destroy_decompress(&state_->cinfo);
  delete[] state_->cmyk_rows;
}

namespace {

// What the picture carries beside its samples: the EXIF orientation always (a picture
// read as stored is said to be so), its EXIF block and colour profile when they are
// to go into the output.
void take_metadata(j_decompress_ptr cinfo, const char* filename) {
  for (jpeg_saved_marker_ptr m = cinfo->marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0)
      continue;
    take_exif_orientation(m->data, m->data_length, filename);
    if (keep_metadata) picture_metadata.exif.assign(m->data, m->data + m->data_length);
    break;  // the first EXIF block is the picture's
  }
  JOCTET* profile = nullptr;
  unsigned int profile_size = 0;
  if (keep_metadata && jpeg_read_icc_profile(cinfo, &profile, &profile_size)) {
    picture_metadata.icc_profile.assign(profile, profile + profile_size);
    std::free(profile);
  }
}

// Adobe's rule for a CMYK sample set: an inverted file stores 255 - ink, so its
// samples multiply straight through; a plain file's inks are inverted first.
inline unsigned char cmyk_channel(unsigned v, unsigned k, bool inverted) {
  const unsigned product = inverted ? v * k : (255 - v) * (255 - k);
  return static_cast<unsigned char>((product + 127) / 255);
}

void cmyk_to_rgb(const unsigned char* in, unsigned char* out, std::size_t width, bool inverted,
                 bool gray) {
  for (std::size_t x = 0; x < width; ++x, in += 4) {
    const unsigned k = in[3];
    const unsigned char r = cmyk_channel(in[0], k, inverted);
    const unsigned char g = cmyk_channel(in[1], k, inverted);
    const unsigned char b = cmyk_channel(in[2], k, inverted);
    if (gray) {
      *out++ = gray_of_rgb(r, g, b);
    } else {
      *out++ = r;
      *out++ = g;
      *out++ = b;
    }
  }
}

}  // namespace

bool JpegDecoder::start(ByteSource& bytes, const char* filename) {
  State& s = *state_;
  clear_picture_metadata();
  jpeg_decompress_struct& cinfo = s.cinfo;
  s.jerr.filename = filename;
  cinfo.err = jpeg_std_error(&s.jerr.pub);
  s.jerr.pub.error_exit = error_exit;
  s.jerr.pub.output_message = reader_warning;
  s.jerr.pub.trace_level = 0;  // of the warnings, the first is printed, later ones counted
  s.jerr.pub.num_warnings = 0;
  if (setjmp(s.jerr.setjmp_buffer)) {
    s.live = false;
    return false;
  }
  jpeg_create_decompress(&cinfo);
  s.live = true;
  // The library's own memory is bounded too: beyond this a picture is refused
  // ("Backing store not supported"), never swapped to disk.
  cinfo.mem->max_memory_to_use = static_cast<long>(jpeg_memory_limit());
  s.source.pub.init_source = init_byte_source;
  s.source.pub.fill_input_buffer = fill_from_byte_source;
  s.source.pub.skip_input_data = skip_in_byte_source;
  s.source.pub.resync_to_restart = jpeg_resync_to_restart;
  s.source.pub.term_source = term_byte_source;
  s.source.pub.bytes_in_buffer = 0;
  s.source.pub.next_input_byte = nullptr;
  s.source.bytes = &bytes;
  cinfo.src = &s.source.pub;
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  if (keep_metadata) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  take_metadata(&cinfo, filename);
  s.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  s.adobe_inverted = cinfo.saw_Adobe_marker;
  if (s.cmyk)
    cinfo.out_color_space = JCS_CMYK;
  else if (gray_scale || cinfo.jpeg_color_space == JCS_GRAYSCALE)
    cinfo.out_color_space = JCS_GRAYSCALE;
  else
    cinfo.out_color_space = JCS_RGB;
  cinfo.quantize_colors = FALSE;
  cinfo.do_block_smoothing = FALSE;
  cinfo.output_gamma = 1.0;
  // The budget is checked as soon as the output size is known, before the library
  // sets up its own buffers: a refused size costs no memory at all. A picture
  // beyond it is refused like one whose block cannot be made.
  jpeg_calc_output_dimensions(&cinfo);
  if (!within_pixel_budget(filename, cinfo.output_width, cinfo.output_height))
    bridge_fatal(&cinfo, "Error allocating memory");
  s.monitor.pub.progress_monitor = watch_scans;
  s.monitor.pixels_per_scan =
      std::int64_t{cinfo.image_width} * cinfo.image_height + scan_overhead_pixels;
  cinfo.progress = &s.monitor.pub;
  // A progressive picture is taken in whole here, scan by scan.
  jpeg_start_decompress(&cinfo);
  if (s.cmyk) {
    s.cmyk_rows = new (std::nothrow)
        unsigned char[std::size_t{cinfo.output_width} * 4 * static_cast<std::size_t>(rows_per_call())];
    if (s.cmyk_rows == nullptr) bridge_fatal(&cinfo, "Error allocating memory");
  }
  return true;
}

int JpegDecoder::width() const { return static_cast<int>(state_->cinfo.output_width); }
int JpegDecoder::height() const { return static_cast<int>(state_->cinfo.output_height); }
int JpegDecoder::components() const {
  if (state_->cmyk) return gray_scale ? 1 : 3;
  return state_->cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
}
int JpegDecoder::rows_per_call() const {
  const int batch = state_->cinfo.rec_outbuf_height;
  return batch < 1 ? 1 : batch;
}

bool JpegDecoder::read_rows(unsigned char* const* rows, int count) {
  State& s = *state_;
  if (!s.live) return false;
  if (setjmp(s.jerr.setjmp_buffer)) {
    s.live = false;
    return false;
  }
  int done = 0;
  if (s.cmyk) {
    const std::size_t width = s.cinfo.output_width;
    while (done < count && s.cinfo.output_scanline < s.cinfo.output_height) {
      unsigned char* cmyk[16];
      const int want = std::min({count - done, rows_per_call(), 16});
      for (int i = 0; i < want; ++i) cmyk[i] = s.cmyk_rows + static_cast<std::size_t>(i) * width * 4;
      const JDIMENSION got = jpeg_read_scanlines(&s.cinfo, cmyk, static_cast<JDIMENSION>(want));
      if (got == 0) break;
      for (JDIMENSION i = 0; i < got; ++i)
        cmyk_to_rgb(cmyk[i], rows[done + static_cast<int>(i)], width, s.adobe_inverted, gray_scale);
      done += static_cast<int>(got);
    }
    return done == count;
  }
  while (done < count && s.cinfo.output_scanline < s.cinfo.output_height) {
    const JDIMENSION got = jpeg_read_scanlines(&s.cinfo, const_cast<JSAMPARRAY>(rows + done),
                                               static_cast<JDIMENSION>(count - done));
    if (got == 0) break;  // suspension cannot happen with a stdio source
    done += static_cast<int>(got);
  }
  return done == count;
}

bool JpegDecoder::fail(const char* text) {
  State& s = *state_;
  if (!s.live) return false;
  if (setjmp(s.jerr.setjmp_buffer)) {
    s.live = false;
    return false;
  }
  bridge_fatal(&s.cinfo, text);
}

bool JpegDecoder::finish() {
  State& s = *state_;
  if (!s.live) return false;
  if (setjmp(s.jerr.setjmp_buffer)) {
    s.live = false;
    return false;
  }
  jpeg_finish_decompress(&s.cinfo);
  jpeg_destroy_decompress(&s.cinfo);
  s.live = false;
  return true;
}

// ---- JpegEncoder -----------------------------------------------------------------

struct JpegEncoder::State {
  jpeg_compress_struct cinfo;
  writer_error_mgr jerr;
  OutputDestination dest;
  bool live;    // the library's compressor exists
  bool failed;  // a fatal error ended the encoding
};

JpegEncoder::JpegEncoder() : state_{new State} { std::memset(state_.get(), 0, sizeof(State)); }

JpegEncoder::~JpegEncoder() {
  if (state_->live) jpeg_destroy_compress(&state_->cinfo);
}

int JpegEncoder::begin(const char* filename, int width, int height, int components) {
  filename_ = filename;
  // A picture without rows or columns has nothing to encode: refused before the
  // file is created, rather than ending the run in the library.
  if (width <= 0 || height <= 0) {
    note_failure("not writing %s: the picture has no rows or columns", filename);
    return 3;
  }
  // The library cannot code wider or taller pictures; such a picture is
  // refused here and the run goes on.
  if (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
    note_failure("not writing %s: a JPEG picture holds at most %i pixels a side", filename,
                 static_cast<int>(JPEG_MAX_DIMENSION));
    return 3;
  }
  if (!output_.open(filename)) {
    cannot_open_output(filename, errno);
    return 2;
  }
  console_out("doing compression\n");
  row_bytes_ = static_cast<std::size_t>(width) * (components == 3 ? 3 : 1);
  if (!start(width, height, components)) {
    report_failure();
    return 4;
  }
  return 0;
}

bool JpegEncoder::start(int width, int height, int components) {
  State& s = *state_;
  jpeg_compress_struct& cinfo = s.cinfo;
  cinfo.err = jpeg_std_error(&s.jerr.pub);
  s.jerr.pub.error_exit = writer_error_exit;
  s.jerr.pub.output_message = writer_warning;
  s.jerr.filename = filename_;
  if (setjmp(s.jerr.setjmp_buffer)) return lost();
  jpeg_create_compress(&cinfo);
  s.live = true;
  s.dest.pub.init_destination = init_destination;
  s.dest.pub.empty_output_buffer = empty_output_buffer;
  s.dest.pub.term_destination = term_destination;
  s.dest.output = &output_;
  cinfo.dest = &s.dest.pub;

  const bool colour = components == 3;
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = colour ? 3 : 1;
  cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, image_quality, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  if (keep_metadata) {
    // Only what the picture brought: its EXIF block, then its colour profile (split
    // into numbered APP2 chunks by the library).
    const std::vector<std::uint8_t>& exif = picture_metadata.exif;
    if (!exif.empty() && exif.size() <= 65533)
      jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    const std::vector<std::uint8_t>& icc = picture_metadata.icc_profile;
    if (!icc.empty()) jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned>(icc.size()));
  }
  return true;
}

bool JpegEncoder::lost() {
  State& s = *state_;
  if (s.live) jpeg_destroy_compress(&s.cinfo);
  s.live = false;
  s.failed = true;
  return false;
}

bool JpegEncoder::write_rows(const unsigned char* const* rows, int count) {
  State& s = *state_;
  if (!s.live) return false;
  if (setjmp(s.jerr.setjmp_buffer)) {
    lost();
    report_failure();
    return false;
  }
  jpeg_write_scanlines(&s.cinfo, const_cast<JSAMPARRAY>(rows), static_cast<JDIMENSION>(count));
  return true;
}

int JpegEncoder::finish() {
  State& s = *state_;
  if (!s.live) return 4;
  if (setjmp(s.jerr.setjmp_buffer)) {
    lost();
    report_failure();
    return 4;
  }
  jpeg_finish_compress(&s.cinfo);
  jpeg_destroy_compress(&s.cinfo);
  s.live = false;
  if (!output_.commit()) {
    report_failure();
    return 4;
  }
  return 0;
}

void JpegEncoder::abandon() {
  lost();
  output_.discard();
}

void JpegEncoder::report_failure() {
  note_failure("error writing %s: %s", filename_,
               output_.failed() ? output_.reason() : state_->jerr.reason);
  output_.discard();
}

// ---- The record-based bridge -------------------------------------------------------

namespace {

// Creates the record's pixel data once the output size is known.
bool output_init(JpegDecoder& decoder, image_strct* img_data) {
  if (create_buffer_for_reader(img_data, decoder.width(), decoder.height(), decoder.components()) != 0)
    return decoder.fail("Error allocating memory");
  image_buffer = img_data;
  image_buffer_ptr = img_data->data;
  return true;
}

// Rows are decoded straight into the record: a gray row is x_size bytes and an
// RGB row is x_size R, G, B triples, exactly the record's layout. Up to four
// rows are asked for at a time, as many as the library hands out in one go.
bool read_rows(JpegDecoder& decoder, const RowsRead& rows_read) {
  const std::size_t row_bytes =
      static_cast<std::size_t>(image_buffer->x_size) * image_buffer->num_components;
  const int batch = decoder.rows_per_call() < 4 ? decoder.rows_per_call() : 4;
  for (int row = 0; row < image_buffer->y_size;) {
    // Row pointers only for rows that exist: the last batch may be short.
    const int count = row + batch <= image_buffer->y_size ? batch : image_buffer->y_size - row;
    unsigned char* rows[4];
    for (int i = 0; i < count; ++i) rows[i] = image_buffer_ptr + static_cast<std::size_t>(i) * row_bytes;
    if (!decoder.read_rows(rows, count)) return false;
    if (rows_read) rows_read(image_buffer_ptr, row, count);
    image_buffer_ptr += static_cast<std::size_t>(count) * row_bytes;
    row += count;
  }
  return true;
}

// The bridge's state points at a record only while it is read or written.
struct ForgetTheRecord {
  ~ForgetTheRecord() {
    image_buffer = nullptr;
    image_buffer_ptr = nullptr;
  }
};

}  // namespace

int decode_into_record(JpegDecoder& decoder, image_strct* img_data, const RowsRead& rows_read) {
  const ForgetTheRecord forget;
  if (!output_init(decoder, img_data) || !read_rows(decoder, rows_read) || !decoder.finish()) return 3;
  return 0;
}

int read_jpeg_stream(ByteSource& bytes, const char* filename, image_strct* img_data) {
  JpegDecoder decoder;
  // A progressive picture is taken in whole by start(); the record is made after
  // that, so a picture refused for its scans never costs a block as well.
  if (!decoder.start(bytes, filename)) return 3;
  return decode_into_record(decoder, img_data);
}

int write_JPEG_file(const char* filename, image_strct* img_data) {
  if (img_data == nullptr) return 1;
  const ForgetTheRecord forget;
  image_buffer = img_data;
  image_buffer_ptr = img_data->data;
  if (image_buffer_ptr == nullptr) return 3;
  JpegEncoder encoder;
  const int begun = encoder.begin(filename, img_data->x_size, img_data->y_size,
                                  img_data->num_components == 3 ? 3 : 1);
  if (begun != 0) return begun;
  const std::size_t row_bytes = encoder.row_bytes();
  for (int row = 0; row < img_data->y_size; ++row) {
    const unsigned char* rows[1] = {image_buffer_ptr};
    if (!encoder.write_rows(rows, 1)) return 4;
    image_buffer_ptr += row_bytes;
  }
  return encoder.finish();
}
