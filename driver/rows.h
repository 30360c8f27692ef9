// Pictures worked row by row: a JPEG, a PNG or GIF that is not interlaced or an uncompressed
// BMP or Targa whose stages all work on rows flows from its decoder (a RowSource) through the crop, the
// smoothing and the scaler into the encoder, with no block of the picture; one that
// is turned has its rows placed straight into the turned block. Everything printed, written and returned is what the whole-picture
// path prints, writes and returns.
#pragma once

#include <functional>
#include <optional>
#include <thread>

#include "base/image_types.h"
#include "driver/outcome.h"
#include "driver/output_names.h"
#include "image/contrast.h"
#include "image/rotate.h"
#include "io/jpeg_io.h"
#include "io/row_source.h"

// How a picture is worked. `automatic` flows rows where the settings allow (one
// thread, or two when the picture has a megapixel or more and a second core is
// free); the others are for tests and benchmarks that compare the ways.
enum class PicturePath { automatic, whole_picture, rows_one_thread, rows_two_threads };
extern PicturePath picture_path;

// Whether the picture is worked by two threads when rows flow: on by default when
// at least two cores are free to pelmora; the batch runner turns it off when it
// runs pictures side by side.
extern bool two_threads_allowed;

// Starts a picture's second thread. When it throws (std::system_error: the system
// has no thread to give, as under a small address-space or process limit), the
// picture is worked on one thread, with the same bytes. Tests put in one that fails.
extern std::thread (*start_picture_thread)(std::function<void()> work);

// What the settings let the rows of a JPEG, a PNG, a GIF, a BMP or a Targa do.
enum class RowPlan {
  none,     // the whole picture is needed (blank borders, PostScript, debugging)
  flow,     // decoder to encoder, row by row
  turned,   // rows straight into the turned block; the other stages on the block
  counted,  // the whole picture for the contrast stretch, its samples counted as they arrive
};
RowPlan row_plan();

// The rest of the pipeline on a picture whose decoder has started, row by row.
PictureOutcome flow_picture(const PictureJob& job, RowSource& decoder);

// Whether a whole picture's smoothing and JPEG can be one step: no scaling, no
// PostScript page, no debugging (whose lines smooth_image prints).
bool smooth_and_encode_allowed();
// The last stages of a whole picture as one step: each row smoothed and encoded while
// it is in the cache (on two threads when the picture is large and a second core is
// free), printing what the smoothing and the JPEG writer print. The "smoothing image"
// line comes before, from the caller. A stretch, when given, is the contrast stretch
// not yet applied: each row is stretched in place just before the smoothing first
// reads it, so the picture is not gone over once more for it.
// With smoothed_strips, img's block is a turned picture already smoothed and laid out
// in those strips (read_turned): its rows are gathered a strip at a time and encoded.
PictureOutcome smooth_and_encode(const PictureJob& job, image_strct& img,
                                 const ContrastStretch* stretch = nullptr,
                                 const TurnedStrips* smoothed_strips = nullptr);

// Whether a picture of this many pixels is worked on two threads (where a second
// thread can be had).
bool picture_on_two_threads(std::int64_t pixels);

// decode_into_record with rows_read: when the picture is large and a second core is
// free (as for the smoothing), rows_read runs on a second thread a batch of rows
// behind the decoder, on the rows in the block, in order, each row once; otherwise as
// the rows arrive. rows_read only reads the rows.
int decode_into_record_counting(JpegDecoder& decoder, image_strct* big_image, const RowsRead& rows_read);

// Decodes the rest of a started picture, cropped as the settings ask, straight into the
// turned block in big_image (the turn on a second thread, while this one decodes, when
// the picture is large and a second core is free). False when the crop or the turn would leave the picture
// empty or refuse it (the caller then reads the picture whole, and nothing has been
// read yet), or after a fatal error (*failed set, printed).
// With counts, every sample placed is counted in it, as the rows arrive (for the
// contrast stretch that follows the turn).
// With smoothed_strips, when only the smoothing (a 3 x 3 box) and the JPEG follow the
// turn and one thread works the picture, the rows may instead be smoothed as they
// arrive, while they are in the cache, and the turned block laid out in strips: a
// 3 x 3 box gives the same samples before the turn as after it, being the same box
// turned, and so are the edge rows and columns it leaves. *smoothed_strips then says
// how the block is laid out, and only smooth_and_encode can read it.
bool read_turned(RowSource& decoder, image_strct* big_image, bool* failed,
                 SampleHistogram* counts = nullptr,
                 std::optional<TurnedStrips>* smoothed_strips = nullptr);

// Decodes the rest of a started picture, uncropped, straight into the block of the
// picture turned by angle (rotate_90, rotate_180 or rotate_270): a picture turned
// upright by its EXIF orientation costs no block of the stored picture. False after
// a fatal error (printed).
bool read_whole_turned(RowSource& decoder, image_strct* big_image, int angle);
