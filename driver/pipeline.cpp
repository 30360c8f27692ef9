#include "driver/pipeline.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <system_error>

#include "base/console.h"
#include "base/limits.h"
#include "base/metadata.h"
#include "base/settings.h"
#include "base/read_status.h"
#include "base/word_failure.h"
#include "base/buffer.h"
#include "base/guards.h"
#include "image/contrast.h"
#include "image/crop.h"
#include "image/orient.h"
#include "image/rotate.h"
#include "image/scale.h"
#include "image/smooth.h"
#include "io/exif.h"
#include "io/bmp_reader.h"
#include "io/gif_reader.h"
#include "io/jpeg_io.h"
#include "io/library_reader.h"
#include "io/png_reader.h"
#include "io/read_picture.h"
#include "io/reader_input.h"
#include "io/ps_writer.h"
#include "io/targa_reader.h"
#include "io/output_file.h"
#include "driver/rows.h"
#include "driver/steps.h"

namespace {

bool has_pixels(const image_strct& img) {
  return img.data != nullptr && img.x_size > 0 && img.y_size > 0;
}

// The samples of a record's block, as the contrast stretch counts them.
std::size_t sample_count(const image_strct& img) {
  if (!has_pixels(img) || img.num_components <= 0) return 0;
  return static_cast<std::size_t>(img.x_size) * static_cast<std::size_t>(img.y_size) *
         static_cast<std::size_t>(img.num_components);
}

// The stages after the read, on the whole picture in big_image. `cropped_and_turned`:
// the rows were read straight into the turned block, cropped, so those two stages
// only print what they print. `counted`: the samples the contrast stretch works on,
// counted as the rows were read, when they were.
PictureOutcome work_whole_picture(const PictureJob& job, image_strct& big_image,
                                  image_strct& smoothed_image, bool cropped_and_turned,
                                  SampleHistogram* counted = nullptr,
                                  bool counted_is_sample = false,
                                  const TurnedStrips* smoothed_strips = nullptr) {
  const char* in_file_name = job.input;
  const PictureOutcome given_up{true, true};

  if (crop_blank && !cropped_and_turned) {
    int crop_result = 0;
    crop_blank_boarders(&big_image, crop_trigger, &crop_result);
    if (crop_result == 4) {
      stage_failed(in_file_name, "trimming the blank borders", "no memory for the trimmed picture");
      return given_up;
    }
  }

  if (crop_asked()) {
    prt_message(0, "cropping image\n");
    if (!cropped_and_turned) {
      const int x_size = big_image.x_size, y_size = big_image.y_size;
      const int result =
          crop_image(&big_image, left_boarder, right_boarder, top_boarder, bottom_boarder);
      if (result == 2 || result == 3) {
        crop_refused(in_file_name, x_size, y_size);
        return given_up;
      }
    }
  }

  const int turn = image_rotation == rotate_90 ? 1 : image_rotation == rotate_180 ? 2
                 : image_rotation == rotate_270 ? 3 : 0;
  if (turn != 0 && !cropped_and_turned && rotate_image(&big_image, turn) != 0 &&
      has_pixels(big_image)) {
    stage_failed(in_file_name, "turning", "no memory for the turned picture");
    return given_up;
  }

  // The stretch works in place and cannot fail. When the smoothing and the JPEG are
  // one step, each row is stretched there, just before the smoothing reads it.
  std::optional<ContrastStretch> stretch;
  if (contrast_correct_image) {
    prt_message(0, "contrast correcting image\n");
    if (counted == nullptr && !smooth_and_encode_allowed()) {
      contrast_correct(&big_image, contrast_lower, contrast_upper);
    } else {
      // Counted rows that are only a sample of the picture's: one exact pass near the
      // points they give, which nearly always settles them; else every sample is counted.
      std::optional<StretchPoints> points;
      if (counted != nullptr && counted_is_sample)
        points = stretch_points_from_sample(*counted, big_image.data, sample_count(big_image),
                                            contrast_lower, contrast_upper);
      if (points) {
        stretch.emplace(*points, big_image.num_components);
      } else if (counted != nullptr && !counted_is_sample) {
        stretch.emplace(*counted, big_image.num_components, contrast_lower, contrast_upper);
      } else {
        SampleHistogram histogram;
        histogram.add(big_image.data, sample_count(big_image));
        stretch.emplace(histogram, big_image.num_components, contrast_lower, contrast_upper);
      }
      if (counted != nullptr) counted->release();  // its table is not held while the rows are worked
      if (!smooth_and_encode_allowed()) stretch->apply(big_image.data, sample_count(big_image));
    }
  }

  console_out("smoothing image with %i weight\n", center_weight);
  if (smooth_and_encode_allowed())
    return smooth_and_encode(job, big_image, stretch ? &*stretch : nullptr, smoothed_strips);
  if (smooth_image(&big_image, center_weight, box_size) != 0 && has_pixels(big_image)) {
    stage_failed(in_file_name, "smoothing", "no memory");
    return given_up;
  }

  image_strct* final_image = &big_image;
  if (scale_factor != 1000) {
    const ScaleStep step =
        announce_scaling(in_file_name, big_image.x_size, big_image.y_size, big_image.num_components);
    if (step.plan == ScalePlan::failed) return given_up;
    if (step.plan == ScalePlan::go) {
      if (create_buffer(&smoothed_image, step.width, step.height, big_image.num_components) != 0) {
        prt_message(0, "failed to allocate buffer for scaling the image\n");
        stage_failed(in_file_name, "scaling", "no memory for the scaled picture");
        return given_up;
      }
      const int result = scale_image(&big_image, &smoothed_image, PROPORTIONAL_SCALE);
      if (result != 0) {
        scaling_failed(in_file_name, result);
        return given_up;
      }
      final_image = &smoothed_image;
    }
  }

  bool written = true;
  if (postscript) {
    const std::string& temp_file = job.ps_output;
    console_out("Writing PS file %s\n", temp_file.c_str());
    if (refuse_to_overwrite_input(in_file_name, temp_file)) {
      written = false;
    } else {
      const int result = write_ps(final_image, temp_file.c_str());
      // write_ps notes why a page it began could not be made, or opened.
      if (result == 1 && !console_quiet) console_error("can't open %s\n", temp_file.c_str());
      if (result == 2 || result == 3)
        note_failure("not writing %s: samples of this range cannot be written", temp_file.c_str());
      if (result == 5) note_failure("not writing %s: the picture has no rows or columns", temp_file.c_str());
      written = result == 0;
    }
  }

  console_out("writing JPEG %s\n", job.jpeg_output.c_str());
  if (refuse_to_overwrite_input(in_file_name, job.jpeg_output) ||
      write_JPEG_file(job.jpeg_output.c_str(), final_image) != 0)
    written = false;
  return {true, !written};
}

// With --auto-orient, a picture whose EXIF orientation is not upright is laid out as
// it is to be shown before any stage: the crop amounts and turns apply to the
// upright picture, and an EXIF block that goes into the output says it is upright.
bool orientation_applies() { return auto_orient && picture_metadata.exif_orientation >= 2; }

// The turn of orientations that are turns alone (3, 6 and 8), else rotate_0.
int upright_turn(int orientation) {
  return orientation == 6 ? rotate_90 : orientation == 3 ? rotate_180
       : orientation == 8 ? rotate_270 : rotate_0;
}

bool turn_upright(const char* in_file_name, image_strct& big_image) {
  if (orient_image(&big_image, picture_metadata.exif_orientation) != 0) {
    stage_failed(in_file_name, "turning upright", "no memory for the turned picture");
    return false;
  }
  set_exif_orientation_upright(picture_metadata.exif);
  return true;
}

// The rest of a started picture's rows straight into its turned block, their samples
// counted as they are placed when the contrast stretch follows, then the other
// stages; done() runs between the two (a library's buffer is freed there). Nothing
// when the rows cannot go so (read_turned is false): *failed says whether that was a
// fatal error, printed, or a crop the stages will refuse, with nothing read yet.
template <class Done>
std::optional<PictureOutcome> work_turned(const PictureJob& job, RowSource& rows, image_strct& big_image,
                                          image_strct& smoothed_image, bool* failed, Done&& done) {
  std::optional<SampleHistogram> counts;
  if (contrast_correct_image) counts.emplace();
  SampleHistogram* const counted = counts ? &*counts : nullptr;
  std::optional<TurnedStrips> strips;
  if (!read_turned(rows, &big_image, failed, counted, &strips)) return std::nullopt;
  done();
  return work_whole_picture(job, big_image, smoothed_image, true, counted, false, strips ? &*strips : nullptr);
}
std::optional<PictureOutcome> work_turned(const PictureJob& job, RowSource& rows, image_strct& big_image,
                                          image_strct& smoothed_image, bool* failed) {
  return work_turned(job, rows, big_image, smoothed_image, failed, [] {});
}

// A JPEG read whole for the contrast stretch: the samples the stretch will see (the
// kept rows and columns of a crop the stages will make) are counted as the rows
// arrive, while they are in the cache, instead of in a pass over the picture.
PictureOutcome read_counted(const PictureJob& job, JpegDecoder& decoder, image_strct& big_image,
                            image_strct& smoothed_image) {
  const int width = decoder.width(), height = decoder.height(), comps = decoder.components();
  CropGeometry kept{0, 0, 0, width, height};
  if (crop_asked())
    kept = crop_geometry(width, height, comps, left_boarder, right_boarder, top_boarder,
                         bottom_boarder);
  // A refused crop ends the picture before the stretch; nothing need be counted.
  const bool counting = kept.result == 0 && kept.width > 0 && kept.height > 0;
  // On one thread only every few rows are counted here, as a sample: the stretch's
  // points are then settled by one exact pass near them (stretch_points_from_sample),
  // a quarter of what counting every sample costs. A second thread counts them all.
  const bool sampled = !picture_on_two_threads(std::int64_t{width} * height);
  constexpr int sample_every = 8;
  SampleHistogram histogram;
  const std::size_t row_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(comps);
  const std::size_t kept_bytes = static_cast<std::size_t>(kept.width) * static_cast<std::size_t>(comps);
  const std::size_t skipped = static_cast<std::size_t>(kept.left) * static_cast<std::size_t>(comps);
  const RowsRead count_kept = [&](const unsigned char* rows, int first_row, int count) {
    const int from = std::max(first_row, kept.top);
    const int to = std::min(first_row + count, kept.top + kept.height);
    for (int r = from; r < to; ++r)
      if (!sampled || (r - kept.top) % sample_every == 0)
        histogram.add(rows + static_cast<std::size_t>(r - first_row) * row_bytes + skipped, kept_bytes);
  };
  if (decode_into_record_counting(decoder, &big_image, counting ? count_kept : RowsRead{}) != 0)
    return {false, false};
  return work_whole_picture(job, big_image, smoothed_image, false, counting ? &histogram : nullptr,
                            sampled);
}

// A reader of our own in two steps (BMP, GIF, Targa: start, then rows by read_rows
// when it streams(), or the whole picture by read_picture): its rows flow, or go
// straight to their turned places, where they can; otherwise it reads the whole
// picture, saying and returning what its whole read says.
template <class Decoder>
PictureOutcome work_own_reader(const PictureJob& job, PictureFile& file, RowPlan plan,
                               image_strct& big_image, image_strct& smoothed_image) {
  Decoder decoder;
  int read = decoder.start(file.bytes(), job.input);
  if (read == 0 && decoder.streams()) {
    if (plan == RowPlan::flow) return flow_picture(job, decoder);
    bool failed = false;
    if (auto done = work_turned(job, decoder, big_image, smoothed_image, &failed)) return *done;
    if (failed) return {false, false};
  }
  if (read == 0) read = decoder.read_picture(&big_image);
  if (read != 0) {
    if (!failure_noted()) note_failure("%s", read_status_text(read));
    return {false, false};
  }
  return work_whole_picture(job, big_image, smoothed_image, false);
}

}  // namespace

// Every stage's result is judged in the order the stages run. A stage that cannot
// do its work (no memory, or a crop larger than the picture) ends the picture:
// nothing is written and the word has failed. What the settings ask for and get is
// no failure: a weight that leaves the neighbours nothing, a box of 1, a scale to
// no rows or columns (the picture is written at its size), a picture that is blank
// all over (nothing to trim). A picture cropped to no rows or columns reaches the
// writers, which refuse it. A JPEG, a PNG or GIF that is not interlaced, an
// uncompressed BMP or Targa, or a picture a format library decoded, whose stages all
// work on rows flows row by row (driver/rows.h), with the same lines, files and results.
static PictureOutcome run_stages(const PictureJob& job) {
  image_strct big_image{};
  image_strct smoothed_image{};
  BufferGuard big_guard{big_image};          // both blocks are released on every path,
  BufferGuard smoothed_guard{smoothed_image};  // a failed read's partial block included

  console_out("reading image %s\n", job.input);
  // The picture is opened once: its kind is told from its first bytes, and the
  // decoder or reader reads the same open file from its start (a FIFO or a pipe
  // cannot be opened or read twice).
  std::optional<PictureFile> file;
  file.emplace(job.input);
  if (!file->opened()) return {false, false};
  const int kind = identify_file_type(file->bytes());
  const RowPlan plan = row_plan();
  if (plan != RowPlan::none && kind == JPEG_IMAGE) {
    JpegDecoder decoder;
    if (!decoder.start(file->bytes(), job.input)) return {false, false};
    if (orientation_applies()) {  // the rows come in stored order: the picture is needed whole
      const int angle = upright_turn(picture_metadata.exif_orientation);
      if (angle != rotate_0) {  // a plain turn: the rows go straight to their turned places
        if (!read_whole_turned(decoder, &big_image, angle)) return {false, false};
        set_exif_orientation_upright(picture_metadata.exif);
      } else {
        if (decode_into_record(decoder, &big_image) != 0) return {false, false};
        if (!turn_upright(job.input, big_image)) return {true, true};
      }
      return work_whole_picture(job, big_image, smoothed_image, false);
    }
    if (plan == RowPlan::flow) return flow_picture(job, decoder);
    if (plan == RowPlan::counted) return read_counted(job, decoder, big_image, smoothed_image);
    bool failed = false;
    if (auto done = work_turned(job, decoder, big_image, smoothed_image, &failed)) return *done;
    if (failed || decode_into_record(decoder, &big_image) != 0) return {false, false};
    return work_whole_picture(job, big_image, smoothed_image, false);
  }
  if ((plan == RowPlan::flow || plan == RowPlan::turned) && kind == PNG_IMAGE) {
    PngDecoder decoder;
    if (decoder.start(file->bytes(), job.input) != ReadStatus::ok) return {false, false};
    // Its rows come top first, each once; a picture to be turned upright is read whole.
    if (!decoder.interlaced() && !orientation_applies()) {
      if (plan == RowPlan::flow) return flow_picture(job, decoder);
      bool failed = false;
      if (auto done = work_turned(job, decoder, big_image, smoothed_image, &failed)) return *done;
      if (failed) return {false, false};
    }
    // An interlaced PNG gives its rows only once the last pass is in: it is read whole.
    if (read_PNG_into_record(decoder, job.input, &big_image) != 0) return {false, false};
    if (orientation_applies() && !turn_upright(job.input, big_image)) return {true, true};
    return work_whole_picture(job, big_image, smoothed_image, false);
  }
  // An uncompressed picture in a regular file that holds all its rows gives them
  // top first by position, whichever way they are stored; any other is read whole.
  if ((plan == RowPlan::flow || plan == RowPlan::turned) && kind == BMP_IMAGE)
    return work_own_reader<BmpDecoder>(job, *file, plan, big_image, smoothed_image);
  // A picture that is not interlaced gives its rows top first as its LZW data
  // decode; an interlaced one stores them out of order and is read whole.
  if ((plan == RowPlan::flow || plan == RowPlan::turned) && kind == GIF_IMAGE)
    return work_own_reader<GifDecoder>(job, *file, plan, big_image, smoothed_image);
  if ((plan == RowPlan::flow || plan == RowPlan::turned) && is_library_kind(kind)) {
    // The library decodes the whole picture first; its rows are then taken from its
    // own buffer, each made as the record's row would be, with no block of them.
    LibraryPicture picture;
    if (const int read = decode_library_picture(file->bytes(), kind, job.input, picture); read != 0) {
      if (!failure_noted()) note_failure("%s", read_status_text(read));
      return {false, false};
    }
    file.reset();
    // The budget, asked of the header before decoding, is asked of the decoded picture
    // too, as its block would be.
    if (!within_pixel_budget(job.input, picture.width, picture.height)) return {false, false};
    if (!orientation_applies() && picture.width > 0 && picture.height > 0) {
      LibraryRows rows{picture};
      if (plan == RowPlan::flow) return flow_picture(job, rows);
      bool failed = false;
      // The stages work on the turned block alone: the library's buffer goes first.
      if (auto done = work_turned(job, rows, big_image, smoothed_image, &failed, [&] { picture.release(); }))
        return *done;
      if (failed) return {false, false};
      // A crop the stages refuse, or one to nothing: read whole, as they say so.
    }
    const int read = deliver_picture(job.input, &big_image, picture);
    picture.release();
    if (read != 0) {
      if (!failure_noted()) note_failure("%s", read_status_text(read));
      return {false, false};
    }
    if (orientation_applies() && !turn_upright(job.input, big_image)) return {true, true};
    return work_whole_picture(job, big_image, smoothed_image, false);
  }
  // Raw pixels in a regular file that holds them all give their rows top first by
  // position, either origin; run-length pictures, pipes and short files are read whole.
  if ((plan == RowPlan::flow || plan == RowPlan::turned) && kind == TARGA_IMAGE)
    return work_own_reader<TargaDecoder>(job, *file, plan, big_image, smoothed_image);
  if (const int read = read_picture(file->bytes(), kind, job.input, &big_image); read != 0) {
    if (!failure_noted()) note_failure("%s", read_status_text(read));
    return {false, false};
  }
  file.reset();  // a picture read whole needs its file no more
  if (orientation_applies() && !turn_upright(job.input, big_image)) return {true, true};
  return work_whole_picture(job, big_image, smoothed_image, false);
}

// Memory (or a thread, a lock) that cannot be had ends the picture, never the run:
// whatever was made for it is released on the way out, an output in progress is
// removed, and the word fails with its line.
PictureOutcome run_pipeline(const PictureJob& job) {
  const unsigned long long written_before = OutputFile::committed_so_far();
  const char* why = nullptr;
  std::string reason;
  try {
    return run_stages(job);
  } catch (const std::bad_alloc&) {
    why = "no memory";
  } catch (const std::system_error& e) {
    reason = e.code().message();
    why = reason.c_str();
  }
  if (OutputFile::committed_so_far() == written_before)
    stage_failed(job.input, "working the picture", why);
  else
    note_failure("working the picture failed (%s); its other outputs were written", why);
  return {true, true};
}

PictureOutcome process_picture(const char* in_file_name) {
  return run_pipeline(job_for_word(in_file_name));
}

int smooth_an_image(const char* in_file_name) { return process_picture(in_file_name).read ? 0 : 2; }
