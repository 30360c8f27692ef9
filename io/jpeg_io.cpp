#include "io/jpeg_io.h"

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include <jpeglib.h>
#include <jerror.h>

#include "driver/settings.h"
#include "image/buffer.h"
#include "image/guards.h"
#include "base/console.h"
#include "base/limits.h"
#include "io/output_file.h"

// The bridge's state: one picture is read or written at a time.
static image_strct* image_buffer = nullptr;
static unsigned char* image_buffer_ptr = nullptr;
static const char* image_file_name = "";  // the picture being read, for messages

namespace {

// The library's error manager with the recovery point of the read in progress.
struct bridge_error_mgr {
  jpeg_error_mgr pub;
  std::jmp_buf setjmp_buffer;
};

// The library's message output: its formatted text, then a newline, on standard error.
void trace_message(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  console_error("%s\n", text);
}

[[noreturn]] void jump_back(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<bridge_error_mgr*>(cinfo->err);
  jpeg_destroy(cinfo);  // all memory the library holds for this read
  std::longjmp(err->setjmp_buffer, 1);
}

// The library's fatal-error exit during a read. A picture that needs more of the
// library's memory than the limit is said to be so in words of our own after the
// library's terse text.
[[noreturn]] void error_exit(j_common_ptr cinfo) {
  (*cinfo->err->output_message)(cinfo);
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE || cinfo->err->msg_code == JERR_OUT_OF_MEMORY)
    console_error("%s: decoding this picture needs more than the %lld MB the pixel budget allows"
                  " (--max-pixels=N)\n",
                  image_file_name, static_cast<long long>(jpeg_memory_limit() >> 20));
  jump_back(cinfo);
}

// The bridge's own fatal errors, printed like the library's.
[[noreturn]] void bridge_fatal(j_decompress_ptr cinfo, const char* text) {
  console_error("%s\n", text);
  jump_back(reinterpret_cast<j_common_ptr>(cinfo));
}

// Creates the record's pixel data once the output size is known.
void output_init(j_decompress_ptr cinfo) {
  const int components = cinfo->out_color_space == JCS_GRAYSCALE ? 1 : 3;
  if (create_buffer(image_buffer, static_cast<int>(cinfo->output_width),
                    static_cast<int>(cinfo->output_height), components) != 0)
    bridge_fatal(cinfo, "Error allocating memory");
  image_buffer_ptr = image_buffer->data;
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

void watch_scans(j_common_ptr cinfo) {
  auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
  const auto* monitor = reinterpret_cast<scan_monitor*>(cinfo->progress);
  const std::int64_t scans = dinfo->input_scan_number;
  if (scans <= 1 || scans <= scan_work_limit() / monitor->pixels_per_scan) return;
  char text[JMSG_LENGTH_MAX];
  std::snprintf(text, sizeof text,
                "%s: more than %lld scans for a picture of %u x %u pixels (the limit of"
                " decoding work grows with --max-pixels=N)",
                image_file_name,
                static_cast<long long>(scan_work_limit() / monitor->pixels_per_scan),
                static_cast<unsigned>(dinfo->image_width), static_cast<unsigned>(dinfo->image_height));
  bridge_fatal(dinfo, text);
}

// Rows are decoded straight into the record: a gray row is x_size bytes and an
// RGB row is x_size R, G, B triples, exactly the record's layout.
void read_rows(j_decompress_ptr cinfo) {
  const std::size_t row_bytes =
      static_cast<std::size_t>(image_buffer->x_size) * image_buffer->num_components;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW rows[4];
    // Row pointers only for rows that exist: the last batch may be short.
    const JDIMENSION left = cinfo->output_height - cinfo->output_scanline;
    int batch = cinfo->rec_outbuf_height < 4 ? cinfo->rec_outbuf_height : 4;
    if (static_cast<JDIMENSION>(batch) > left) batch = static_cast<int>(left);
    for (int i = 0; i < batch; ++i) rows[i] = image_buffer_ptr + i * row_bytes;
    const JDIMENSION got = jpeg_read_scanlines(cinfo, rows, static_cast<JDIMENSION>(batch));
    image_buffer_ptr += got * row_bytes;
    if (got == 0) break;  // suspension cannot happen with a stdio source
  }
}

// Decodes an open JPEG stream into image_buffer. Only trivially destructible
// objects live in this frame: the library's error exit jumps back into it.
int decode_jpeg(std::FILE* infile, const char* filename, image_strct* img_data) {
  jpeg_decompress_struct cinfo;
  bridge_error_mgr jerr;
  scan_monitor monitor;
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&jerr, 0, sizeof jerr);
  std::memset(&monitor, 0, sizeof monitor);
  image_file_name = filename;

  image_buffer = img_data;
  image_buffer_ptr = img_data->data;
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = error_exit;
  jerr.pub.output_message = trace_message;
  jerr.pub.trace_level = 0;  // of the warnings, the first is printed, later ones counted
  jerr.pub.num_warnings = 0;
  if (setjmp(jerr.setjmp_buffer)) return 3;

  jpeg_create_decompress(&cinfo);
  // The library's own memory is bounded too: beyond this a picture is refused
  // ("Backing store not supported"), never swapped to disk.
  cinfo.mem->max_memory_to_use = static_cast<long>(jpeg_memory_limit());
  jpeg_stdio_src(&cinfo, infile);
  jpeg_read_header(&cinfo, TRUE);
  if (gray_scale || cinfo.jpeg_color_space == JCS_GRAYSCALE)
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
  monitor.pub.progress_monitor = watch_scans;
  monitor.pixels_per_scan = std::int64_t{cinfo.image_width} * cinfo.image_height + scan_overhead_pixels;
  cinfo.progress = &monitor.pub;
  // A progressive picture is taken in whole here, scan by scan; the record is made
  // after that, so a picture refused for its scans never costs a block as well.
  jpeg_start_decompress(&cinfo);
  output_init(&cinfo);
  read_rows(&cinfo);
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 0;
}


// The library's compressed bytes go to an OutputFile. A write that fails is a
// fatal error of the library, which ends the encoding at the writer's own
// recovery point; the OutputFile keeps why it failed.
struct OutputDestination {
  jpeg_destination_mgr pub;
  OutputFile* output;
  JOCTET buffer[1 << 16];
};

void init_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<OutputDestination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = sizeof dest->buffer;
}

boolean empty_output_buffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<OutputDestination*>(cinfo->dest);
  if (!dest->output->write(dest->buffer, sizeof dest->buffer)) ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = sizeof dest->buffer;
  return TRUE;
}

void term_destination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<OutputDestination*>(cinfo->dest);
  const std::size_t used = sizeof dest->buffer - dest->pub.free_in_buffer;
  if (used > 0 && !dest->output->write(dest->buffer, used)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// A fatal error while writing returns to the writer, which removes the output
// and lets the run go on; its text is kept for the writer's message.
struct writer_error_mgr {
  jpeg_error_mgr pub;
  std::jmp_buf setjmp_buffer;
  char* reason;
};

[[noreturn]] void writer_error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<writer_error_mgr*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->reason);
  std::longjmp(err->setjmp_buffer, 1);
}

// Encodes the record into output with the library's default parameters for its
// colour space and the quality setting. False after a fatal error, whose text
// is left in reason (JMSG_LENGTH_MAX bytes). Only trivially destructible
// objects live in this frame: the error exit jumps back into it.
bool encode_jpeg(image_strct* img_data, OutputFile* output, char* reason) {
  jpeg_compress_struct cinfo;
  writer_error_mgr jerr;
  OutputDestination* dest = new (std::nothrow) OutputDestination;
  if (dest == nullptr) {
    std::snprintf(reason, JMSG_LENGTH_MAX, "%s", std::strerror(ENOMEM));
    return false;
  }
  std::memset(&cinfo, 0, sizeof cinfo);
  std::memset(&jerr, 0, sizeof jerr);
  cinfo.err = jpeg_std_error(&jerr.pub);
  jerr.pub.error_exit = writer_error_exit;
  jerr.pub.output_message = trace_message;
  jerr.reason = reason;
  if (setjmp(jerr.setjmp_buffer)) {
    jpeg_destroy_compress(&cinfo);
    delete dest;
    return false;
  }
  jpeg_create_compress(&cinfo);
  dest->pub.init_destination = init_destination;
  dest->pub.empty_output_buffer = empty_output_buffer;
  dest->pub.term_destination = term_destination;
  dest->output = output;
  cinfo.dest = &dest->pub;

  const bool colour = img_data->num_components == 3;
  cinfo.image_width = static_cast<JDIMENSION>(img_data->x_size);
  cinfo.image_height = static_cast<JDIMENSION>(img_data->y_size);
  cinfo.input_components = colour ? 3 : 1;
  cinfo.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, image_quality, FALSE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t row_bytes = static_cast<std::size_t>(img_data->x_size) * (colour ? 3 : 1);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = image_buffer_ptr;
    jpeg_write_scanlines(&cinfo, &row, 1);
    image_buffer_ptr += row_bytes;
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  delete dest;
  return true;
}

}  // namespace

int read_jpeg_stream(std::FILE* infile, const char* filename, image_strct* img_data) {
  // The bridge's state points at this record only while it is read.
  struct Forget {
    ~Forget() {
      image_buffer = nullptr;
      image_buffer_ptr = nullptr;
      image_file_name = "";
    }
  } forget;
  return decode_jpeg(infile, filename, img_data);
}

int write_JPEG_file(const char* filename, image_strct* img_data) {
  if (img_data == nullptr) return 1;
  image_buffer = img_data;
  image_buffer_ptr = img_data->data;
  if (image_buffer_ptr == nullptr) return 3;
  // A record without rows or columns has nothing to encode: refused before
  // the file is created, rather than ending the run in the library.
  if (img_data->x_size <= 0 || img_data->y_size <= 0) {
    console_error("not writing %s: the picture has no rows or columns\n", filename);
    return 3;
  }
  // The library cannot code wider or taller pictures; such a picture is
  // refused here and the run goes on.
  if (img_data->x_size > JPEG_MAX_DIMENSION || img_data->y_size > JPEG_MAX_DIMENSION) {
    console_error("not writing %s: a JPEG picture holds at most %i pixels a side\n", filename,
                  static_cast<int>(JPEG_MAX_DIMENSION));
    return 3;
  }

  struct Forget {
    ~Forget() {
      image_buffer = nullptr;
      image_buffer_ptr = nullptr;
    }
  } forget;
  OutputFile output;
  if (!output.open(filename)) {
    console_error("can't open %s\n", filename);
    return 2;
  }
  std::printf("doing compression\n");
  char reason[JMSG_LENGTH_MAX] = "";
  if (!encode_jpeg(img_data, &output, reason) || !output.commit()) {
    console_error("error writing %s: %s\n", filename, output.failed() ? output.reason() : reason);
    output.discard();
    return 4;
  }
  return 0;
}
