#include "driver/rows.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/buffer.h"
#include "base/console.h"
#include "base/guards.h"
#include "base/messages.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/startup.h"
#include "driver/steps.h"
#include "image/crop.h"
#include "image/rotate.h"
#include "image/scale.h"
#include "image/smooth.h"

PicturePath picture_path = PicturePath::automatic;
bool two_threads_allowed = true;

std::thread (*start_picture_thread)(std::function<void()> work) = [](std::function<void()> work) {
  return std::thread{std::move(work)};
};

namespace {

// A picture this large pays for a second thread many times over.
constexpr std::int64_t two_thread_pixels = 1 << 20;
// Rows the decoder makes before the counting thread is woken: it then counts them
// while they are still in the shared cache.
constexpr int count_batch_rows = 32;

// The decoder's rows in order, each exactly once; after a fatal error (printed by
// the decoder) every further row is refused. The whole file is always read, so that
// the library says what it would say of it in the whole-picture path.
class DecodedRows {
 public:
  DecodedRows(RowSource& decoder)
      : decoder_{decoder},
        height_{decoder.height()},
        scratch_(static_cast<std::size_t>(decoder.width()) * decoder.components()) {}

  // Decodes the next row into dst (a whole decoded row).
  bool next(unsigned char* dst) {
    if (failed_ || taken_ >= height_) return false;
    unsigned char* rows[1] = {dst};
    if (!decoder_.read_rows(rows, 1)) {
      failed_ = true;
      return false;
    }
    ++taken_;
    return true;
  }
  const unsigned char* next_into_scratch() {
    next(scratch_.data());
    return scratch_.data();
  }
  void skip(int rows) {
    for (int i = 0; i < rows; ++i) next(scratch_.data());
  }
  // Reads the rows no stage asked for, then ends the decoding.
  bool finish() {
    while (!failed_ && taken_ < height_) next(scratch_.data());
    return !failed_ && decoder_.finish();
  }
  bool failed() const { return failed_; }

 private:
  RowSource& decoder_;
  int height_;
  int taken_ = 0;
  bool failed_ = false;
  std::vector<unsigned char> scratch_;
};

// The decoded rows cut to the crop, smoothed: each output row of the smoothing.
class SmoothedRows {
 public:
  SmoothedRows(DecodedRows& decoded, const CropGeometry& crop, int full_width, int comps,
               BoxSmoother* smoother)
      : decoded_{decoded},
        crop_{crop},
        comps_{static_cast<std::size_t>(comps)},
        whole_width_{crop.left == 0 && crop.width == full_width},
        smoother_{smoother},
        row_(static_cast<std::size_t>(crop.width) * comps) {}

  const unsigned char* next() {
    if (!started_) {
      decoded_.skip(crop_.top);
      started_ = true;
    }
    const auto fetch = [this](unsigned char* dst) {
      if (whole_width_) {
        decoded_.next(dst);
      } else {
        const unsigned char* full = decoded_.next_into_scratch();
        std::memcpy(dst, full + static_cast<std::size_t>(crop_.left) * comps_, row_.size());
      }
    };
    if (smoother_ != nullptr) return smoother_->next_row(fetch);
    fetch(row_.data());
    return row_.data();
  }
  std::size_t row_bytes() const { return row_.size(); }

 private:
  DecodedRows& decoded_;
  CropGeometry crop_;
  std::size_t comps_;
  bool whole_width_;
  BoxSmoother* smoother_;
  bool started_ = false;
  std::vector<unsigned char> row_;
};

// Rows handed from one thread to the other through a bounded ring of blocks of rows:
// the threads meet once a block, not once a row.
class RowRing {
 public:
  RowRing(std::size_t row_bytes, int blocks = 4, int rows_per_block = 16)
      : row_bytes_{row_bytes},
        blocks_{blocks},
        rows_per_block_{rows_per_block},
        storage_(row_bytes * static_cast<std::size_t>(blocks) * static_cast<std::size_t>(rows_per_block)),
        rows_in_(static_cast<std::size_t>(blocks), 0) {}

  // A slot for the next row; waits while every block is full.
  unsigned char* slot_to_fill() {
    if (fill_row_ == 0) {
      std::unique_lock lock{mutex_};
      changed_.wait(lock, [this] { return ready_ < blocks_; });
    }
    return row(fill_block_, fill_row_);
  }
  // The row is in its slot; a full block is handed over.
  void filled() {
    if (++fill_row_ == rows_per_block_) hand_over();
  }
  // No more rows will come: the last block is handed over as it is.
  void close() {
    if (fill_row_ > 0) hand_over();
    {
      const std::lock_guard lock{mutex_};
      closed_ = true;
    }
    changed_.notify_all();
  }
  // The oldest row not yet done with; waits for one; null when the ring is closed
  // and every row has been taken.
  const unsigned char* oldest() {
    if (take_row_ == 0 && !holding_) {
      std::unique_lock lock{mutex_};
      changed_.wait(lock, [this] { return ready_ > 0 || closed_; });
      if (ready_ == 0) return nullptr;
      holding_ = true;
    }
    return row(take_block_, take_row_);
  }
  // The oldest row is done with; a block done with is given back.
  void release() {
    if (++take_row_ < rows_in_[static_cast<std::size_t>(take_block_)]) return;
    take_row_ = 0;
    holding_ = false;
    take_block_ = (take_block_ + 1) % blocks_;
    {
      const std::lock_guard lock{mutex_};
      --ready_;
    }
    changed_.notify_all();
  }

 private:
  unsigned char* row(int block, int r) {
    return storage_.data() +
           (static_cast<std::size_t>(block) * static_cast<std::size_t>(rows_per_block_) +
            static_cast<std::size_t>(r)) * row_bytes_;
  }
  void hand_over() {
    rows_in_[static_cast<std::size_t>(fill_block_)] = fill_row_;
    fill_row_ = 0;
    fill_block_ = (fill_block_ + 1) % blocks_;
    {
      const std::lock_guard lock{mutex_};
      ++ready_;
    }
    changed_.notify_all();
  }

  std::size_t row_bytes_;
  int blocks_;
  int rows_per_block_;
  std::vector<unsigned char> storage_;
  std::vector<int> rows_in_;  // rows in each handed-over block
  std::mutex mutex_;
  std::condition_variable changed_;
  int ready_ = 0;  // blocks handed over and not yet given back
  bool closed_ = false;
  // Each side's place, touched by that side only.
  int fill_block_ = 0, fill_row_ = 0;
  int take_block_ = 0, take_row_ = 0;
  bool holding_ = false;
};

// A picture's second thread, started by start_picture_thread. When no thread (or
// no memory for one) can be had, started() is false and the caller does all the
// work on its own thread, with the same result. The work never lets an exception
// out of its thread: one is kept and thrown again on this thread by join(). A
// thread still running when this ends (the caller's work threw) is let finish
// first: `stop` is what makes it finish (the ring closed).
class SecondThread {
 public:
  SecondThread(std::function<void()> work, std::function<void()> stop) : stop_{std::move(stop)} {
    try {
      thread_ = start_picture_thread([this, work = std::move(work)] {
        try {
          work();
        } catch (...) {
          failure_ = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  ~SecondThread() {
    if (!thread_.joinable()) return;
    stop_();
    thread_.join();
  }
  SecondThread(const SecondThread&) = delete;
  SecondThread& operator=(const SecondThread&) = delete;

  bool started() const { return thread_.joinable(); }
  void join() {
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  std::function<void()> stop_;
  std::thread thread_;
  std::exception_ptr failure_;
};

// A picture's rows worked on a second thread a little behind the thread that makes
// them: this thread says how many rows are made (made(), in order, each row once and
// never rewritten until the follower is past it), the follower works on each new run
// of made rows in order (work(from, to)) and says how far it has got, which this
// thread can wait for before it reuses a row's storage. When no second thread can be
// had, started() is false and nothing is worked: the caller does it all itself.
template <class Work>
class RowFollower {
 public:
  RowFollower(Work work, int batch) : work_{std::move(work)}, batch_{batch} {
    try {
      thread_ = std::make_unique<SecondThread>([this] { follow(); }, [this] { close(); });
    } catch (const std::bad_alloc&) {
      return;
    }
    if (!thread_->started()) thread_.reset();
  }
  RowFollower(const RowFollower&) = delete;
  RowFollower& operator=(const RowFollower&) = delete;

  bool started() const { return thread_ != nullptr; }
  // Rows below `rows` are made; the follower is woken once a batch.
  void made(int rows) {
    if (rows - told_ < batch_) return;
    tell(rows);
  }
  // Whether the follower has worked every row below `rows`, or has stopped.
  bool done(int rows) {
    const std::lock_guard lock{mutex_};
    return done_ >= rows || stopped_;
  }
  // Waits until the follower has worked every row below `rows`, or has stopped.
  void wait_done(int rows) {
    std::unique_lock lock{mutex_};
    changed_.wait(lock, [&] { return done_ >= rows || stopped_; });
  }
  // Rows below `rows` are all there will be: waits until they are worked, and throws
  // again what the follower's work threw.
  void finish(int rows) {
    if (rows > told_) tell(rows);
    close();
    thread_->join();
    thread_.reset();
  }

 private:
  void tell(int rows) {
    told_ = rows;
    {
      const std::lock_guard lock{mutex_};
      made_ = rows;
    }
    changed_.notify_all();
  }
  void close() {
    {
      const std::lock_guard lock{mutex_};
      closed_ = true;
    }
    changed_.notify_all();
  }
  void follow() {
    int from = 0;
    const auto stop = [this] {
      {
        const std::lock_guard lock{mutex_};
        stopped_ = true;
      }
      changed_.notify_all();
    };
    try {
      for (;;) {
        int to;
        bool closed;
        {
          std::unique_lock lock{mutex_};
          changed_.wait(lock, [&] { return made_ > from || closed_; });
          to = made_;
          closed = closed_;
        }
        if (to > from) {
          work_(from, to);
          from = to;
          {
            const std::lock_guard lock{mutex_};
            done_ = to;
          }
          changed_.notify_all();
        } else if (closed) {
          break;
        }
      }
    } catch (...) {
      stop();
      throw;
    }
    stop();
  }

  Work work_;  // work_(from, to)
  int batch_;
  int told_ = 0;  // this thread's side only
  std::mutex mutex_;
  std::condition_variable changed_;
  int made_ = 0, done_ = 0;
  bool closed_ = false, stopped_ = false;
  std::unique_ptr<SecondThread> thread_;  // last: it is stopped and joined before the rest goes
};

// What is left to do once the stages have been set up.
struct Flow {
  std::optional<RowScaler> scaler;
  int out_rows = 0;
  JpegEncoder encoder;
  bool writing = false;  // the encoder has begun and no write has failed
};

// One thread: each output row pulled through the stages and written.
void flow_on_one_thread(Flow& flow, SmoothedRows& smoothed, DecodedRows& decoded, ConsoleLog& later) {
  const auto fetch = [&] { return smoothed.next(); };
  for (int k = 0; k < flow.out_rows && flow.writing; ++k) {
    const unsigned char* row = flow.scaler ? flow.scaler->next_row(fetch) : smoothed.next();
    if (decoded.failed()) return;
    const ConsoleCapture keep{later};
    const unsigned char* rows[1] = {row};
    flow.writing = flow.encoder.write_rows(rows, 1);
  }
}

// Two threads: this one decodes, crops and smooths into the ring; the other scales
// and encodes, keeping what it prints for later. False, with nothing done, when the
// second thread or its ring cannot be had.
bool flow_on_two_threads(Flow& flow, SmoothedRows& smoothed, DecodedRows& decoded, int rows_in,
                         ConsoleLog& later) {
  std::optional<RowRing> made_ring;
  std::vector<unsigned char> zeros;
  try {
    made_ring.emplace(smoothed.row_bytes());
    zeros.assign(smoothed.row_bytes(), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  RowRing& ring = *made_ring;
  const auto encode = [&] {
    const ConsoleCapture keep{later};
    bool holding = false, starved = false;
    const auto fetch = [&]() -> const unsigned char* {
      if (holding) ring.release();
      const unsigned char* row = ring.oldest();
      holding = row != nullptr;
      if (row != nullptr) return row;
      starved = true;  // the decoding stopped early: the scaler still needs a row to read
      return zeros.data();
    };
    std::exception_ptr failure;
    try {
      for (int k = 0; k < flow.out_rows && flow.writing && !starved; ++k) {
        const unsigned char* row = flow.scaler ? flow.scaler->next_row(fetch) : fetch();
        if (starved) break;
        const unsigned char* rows[1] = {row};
        flow.writing = flow.encoder.write_rows(rows, 1);
      }
    } catch (...) {
      failure = std::current_exception();
      flow.writing = false;
    }
    // Rows no stage wants are taken off the ring until the decoding ends.
    if (holding) ring.release();
    while (ring.oldest() != nullptr) ring.release();
    if (failure) std::rethrow_exception(failure);
  };
  SecondThread encoding{encode, [&] { ring.close(); }};
  if (!encoding.started()) return false;
  for (int r = 0; r < rows_in; ++r) {
    const unsigned char* row = smoothed.next();
    if (decoded.failed()) break;
    std::memcpy(ring.slot_to_fill(), row, smoothed.row_bytes());
    ring.filled();
  }
  ring.close();
  encoding.join();
  return true;
}

bool use_two_threads(std::int64_t pixels) {
  return picture_path == PicturePath::rows_two_threads ||
         (picture_path == PicturePath::automatic && two_threads_allowed &&
          pixels >= two_thread_pixels && available_cores() >= 2);
}

}  // namespace

bool smooth_and_encode_allowed() {
  return picture_path != PicturePath::whole_picture && debugging == 0 && scale_factor == 1000 &&
         !postscript;
}

PictureOutcome smooth_and_encode(const PictureJob& job, image_strct& img,
                                 const ContrastStretch* stretch, const TurnedStrips* smoothed_strips) {
  const char* name = job.input;
  const int width = img.x_size, height = img.y_size, comps = img.num_components;
  const bool pixels = img.data != nullptr && width > 0 && height > 0;
  SmoothWeights weights{};
  std::optional<BoxSmoother> smoother;
  if (smoothed_strips == nullptr && weights_that_smooth(center_weight, box_size, &weights) && pixels) {
    smoother.emplace(width, height, comps, weights.center, weights.side, box_size);
    if (!smoother->ok()) {
      stage_failed(name, "smoothing", "no memory");
      return {true, true};
    }
  }
  console_out("writing JPEG %s\n", job.jpeg_output.c_str());
  if (refuse_to_overwrite_input(name, job.jpeg_output)) return {true, true};
  if (img.data == nullptr) {  // write_JPEG_file's record without pixels
    note_failure("not writing %s: the picture has no rows or columns", job.jpeg_output.c_str());
    return {true, true};
  }
  JpegEncoder encoder;
  if (encoder.begin(job.jpeg_output.c_str(), width, height, comps == 3 ? 3 : 1) != 0) return {true, true};

  const std::size_t row_bytes = static_cast<std::size_t>(width) * comps;
  // Rows before this one have had the stretch.
  int stretched = stretch != nullptr ? 0 : height;
  const auto stretch_rows_to = [&](int last) {
    if (last >= height) last = height - 1;
    if (last < stretched) return;
    stretch->apply(img.data + static_cast<std::size_t>(stretched) * row_bytes,
                   static_cast<std::size_t>(last + 1 - stretched) * row_bytes);
    stretched = last + 1;
  };
  // The picture is whole and stays where it is: the smoother reads its rows in place.
  const auto row_at = [&](int r) -> const unsigned char* {
    if (!smoother) {  // no smoothing: each row is stretched as it goes to the encoder
      stretch_rows_to(r);
      return img.data + static_cast<std::size_t>(r) * row_bytes;
    }
    stretch_rows_to(r + smoother->rows_ahead());
    return smoother->next_row_in_block(img.data);
  };
  bool writing = true;
  if (smoothed_strips != nullptr) {
    // The picture is smoothed already: a strip's rows at a time to the encoder.
    constexpr int strip_rows = static_cast<int>(TurnedStrips::rows);
    std::vector<unsigned char> strip(static_cast<std::size_t>(strip_rows) * row_bytes);
    for (int r = 0; r < height && writing; r += strip_rows) {
      const int count = std::min(strip_rows, height - r);
      smoothed_strips->gather(img.data, static_cast<std::size_t>(r), static_cast<std::size_t>(count),
                              strip.data(), row_bytes);
      const unsigned char* rows[strip_rows];
      for (int k = 0; k < count; ++k) rows[k] = strip.data() + static_cast<std::size_t>(k) * row_bytes;
      writing = encoder.write_rows(rows, count);
    }
    if (!writing) return {true, true};
    return {true, encoder.finish() != 0};
  }
  bool on_two_threads = false;
  if (use_two_threads(std::int64_t{width} * height) && smoother) {
    // This thread smooths into the ring, the other encodes; the encoder's lines come
    // in the order of the work, as nothing else is printed meanwhile.
    std::optional<RowRing> ring;
    try {
      ring.emplace(row_bytes, 3, 8);  // small: the picture is already held whole
    } catch (const std::bad_alloc&) {
    }
    ConsoleLog* const log = console_capture();
    const auto encode = [&] {
      std::optional<ConsoleCapture> keep;
      if (log != nullptr) keep.emplace(*log);
      std::exception_ptr failure;
      for (int r = 0; r < height; ++r) {
        const unsigned char* row = ring->oldest();
        if (row == nullptr) break;  // the ring was closed early: this thread's work threw
        if (writing && !failure) {
          try {
            const unsigned char* rows[1] = {row};
            writing = encoder.write_rows(rows, 1);
          } catch (...) {
            failure = std::current_exception();
            writing = false;
          }
        }
        ring->release();
      }
      if (failure) std::rethrow_exception(failure);
    };
    if (ring) {
      SecondThread encoding{encode, [&] { ring->close(); }};
      if (encoding.started()) {
        on_two_threads = true;
        for (int r = 0; r < height; ++r) {
          std::memcpy(ring->slot_to_fill(), row_at(r), row_bytes);
          ring->filled();
        }
        ring->close();
        encoding.join();
      }
    }
  }
  if (!on_two_threads) {
    for (int r = 0; r < height && writing; ++r) {
      const unsigned char* rows[1] = {row_at(r)};
      writing = encoder.write_rows(rows, 1);
    }
  }
  if (!writing) return {true, true};
  return {true, encoder.finish() != 0};
}

RowPlan row_plan() {
  if (picture_path == PicturePath::whole_picture || debugging != 0 || crop_blank) return RowPlan::none;
  if (image_rotation >= rotate_90 && image_rotation <= rotate_270) return RowPlan::turned;
  if (postscript) return RowPlan::none;
  if (contrast_correct_image) return RowPlan::counted;
  return RowPlan::flow;
}

PictureOutcome flow_picture(const PictureJob& job, RowSource& decoder) {
  const char* name = job.input;
  const int width = decoder.width(), height = decoder.height(), comps = decoder.components();
  // The whole-picture path could not make the picture's block: it is refused as there.
  if (!fits_int32(width, height, comps)) {
    decoder.fail("Error allocating memory");
    return {false, false};
  }
  DecodedRows decoded{decoder};
  // What the stages print comes after everything the decoding says in the whole-picture
  // path, so it is kept until the whole file has been read.
  ConsoleLog later;
  Flow flow;
  bool failed = false;
  CropGeometry crop{0, 0, 0, width, height};
  SmoothWeights weights{};
  std::optional<BoxSmoother> smoother;
  {
    const ConsoleCapture keep{later};
    if (crop_asked()) {
      crop = announce_crop(name, width, height, comps);
      failed = crop.result != 0;
    }
    if (!failed) {
      console_out("smoothing image with %i weight\n", center_weight);
      if (weights_that_smooth(center_weight, box_size, &weights) && crop.width > 0 && crop.height > 0) {
        smoother.emplace(crop.width, crop.height, comps, weights.center, weights.side, box_size);
        if (!smoother->ok()) {
          stage_failed(name, "smoothing", "no memory");
          failed = true;
        }
      }
    }
    int out_width = crop.width, out_height = crop.height;
    if (!failed && scale_factor != 1000) {
      const ScaleStep step = announce_scaling(name, crop.width, crop.height, comps);
      failed = step.plan == ScalePlan::failed;
      if (step.plan == ScalePlan::go) {
        flow.scaler.emplace(crop.width, crop.height, step.width, step.height, comps, 256,
                            PROPORTIONAL_SCALE);
        if (flow.scaler->status() != 0) {
          scaling_failed(name, flow.scaler->status());
          failed = true;
        }
        out_width = step.width;
        out_height = step.height;
      }
    }
    if (!failed) {
      console_out("writing JPEG %s\n", job.jpeg_output.c_str());
      flow.writing = !refuse_to_overwrite_input(name, job.jpeg_output) &&
                     flow.encoder.begin(job.jpeg_output.c_str(), out_width, out_height, comps) == 0;
      failed = !flow.writing;
      flow.out_rows = out_height;
    }
  }

  // A stage that could not start has said why, as in the whole-picture path; but
  // there the read comes first, and a picture that cannot be read fails for that
  // alone. So its reason is held until the whole file has been read.
  std::string stage_reasons;
  if (failed && failure_noted()) {
    stage_reasons = noted_failures();
    forget_failures();
  }
  if (flow.writing) {
    SmoothedRows smoothed{decoded, crop, width, comps, smoother ? &*smoother : nullptr};
    if (!use_two_threads(std::int64_t{width} * height) ||
        !flow_on_two_threads(flow, smoothed, decoded, crop.height, later))
      flow_on_one_thread(flow, smoothed, decoded, later);
  }
  if (!decoded.finish()) {
    flow.encoder.abandon();  // the picture could not be read: nothing of it is written
    return {false, false};
  }
  if (!stage_reasons.empty()) {
    forget_failures();  // the notes before the stages' are the first part of their text
    note_failure("%s", stage_reasons.c_str());
  }
  if (flow.writing) {
    const ConsoleCapture keep{later};
    flow.writing = flow.encoder.finish() == 0;
  }
  replay(later);
  return {true, failed || !flow.writing};
}

namespace {

bool finish_turned(DecodedRows& decoded, bool* failed) {
  if (!decoded.finish()) {
    *failed = true;
    return false;
  }
  return true;
}

// The turn on a second thread while this one decodes: bands of rows go through a few
// slots, each decoded here and placed (and counted, with counts) by the follower,
// which is never more than the slots behind. make_pages_ahead() is called once, if
// this thread would first have to wait. False, with no row decoded, when the slots or the thread cannot be
// had (the caller turns on this thread); true once every row is decoded and placed,
// or the decoding failed (decoded.failed()).
template <class MakePages>
bool turn_on_second_thread(DecodedRows& decoded, const RowTurner& turner, const CropGeometry& crop,
                           int comps, bool whole_rows, SampleHistogram* counts,
                           MakePages&& make_pages_ahead) {
  // Two slots of 16 rows: the placing thread keeps well ahead of the decoder, and the
  // picture's peak stays within a tenth of the turned block above it (a count beside).
  constexpr int slots = 2;
  const int band = std::min(16, static_cast<int>(turner.band_height()));
  const std::size_t row_bytes = static_cast<std::size_t>(crop.width) * static_cast<std::size_t>(comps);
  const std::size_t slot_bytes = static_cast<std::size_t>(band) * row_bytes + RowTurner::band_slack();
  std::vector<unsigned char> storage;
  try {
    storage.resize(slot_bytes * slots);
  } catch (const std::bad_alloc&) {
    return false;
  }
  const auto slot_of = [&](int row) {
    return storage.data() + static_cast<std::size_t>(row / band % slots) * slot_bytes;
  };
  RowFollower placing{[&](int from, int to) {
                        for (int first = from; first < to; first += band) {
                          const int rows = std::min(band, to - first);
                          turner.place_rows(slot_of(first), static_cast<std::size_t>(first),
                                            static_cast<std::size_t>(rows));
                          if (counts != nullptr) counts->add(slot_of(first), static_cast<std::size_t>(rows) * row_bytes);
                        }
                      },
                      band};
  if (!placing.started()) return false;
  int r = 0;
  bool helped = false;
  for (; r < crop.height && !decoded.failed(); ++r) {
    // A slot is decoded into again once the follower has placed its last band.
    if (r % band == 0 && r >= band * slots) {
      const int needed = r - band * (slots - 1);
      // The first band the follower places touches every page of the turned block,
      // which the system then clears (5 ms for 75 MB, at times 70): this thread makes
      // the half of the pages the follower comes to last, instead of only waiting.
      if (!helped && !placing.done(needed)) {
        helped = true;
        make_pages_ahead();
      }
      placing.wait_done(needed);
    }
    unsigned char* dst = slot_of(r) + static_cast<std::size_t>(r % band) * row_bytes;
    if (whole_rows) {
      if (!decoded.next(dst)) break;
    } else {
      std::memcpy(dst, decoded.next_into_scratch() + static_cast<std::size_t>(crop.left) * comps, row_bytes);
    }
    if ((r + 1) % band == 0) placing.made(r + 1);
  }
  // After a failed decoding no more rows are placed: the picture is gone.
  placing.finish(decoded.failed() ? 0 : crop.height);
  return true;
}

// The one-thread turn when only the smoothing and the JPEG follow: each band of rows
// is smoothed while it is in the cache (with the rows above and below it) and placed
// in the turned block laid out in strips. The picture's first and last rows, and the
// first and last pixel of every row, are left as they are, and a picture under 3
// pixels either way is left whole, as the smoothing of the turned picture leaves
// them. False, with nothing decoded, when the rows for it cannot be had.
bool smooth_and_turn_into_strips(DecodedRows& decoded, RowTurner& turner, const CropGeometry& crop,
                                 int comps, bool whole_rows, SmoothWeights weights) {
  const std::size_t band = turner.band_height();
  const std::size_t row_bytes = static_cast<std::size_t>(crop.width) * static_cast<std::size_t>(comps);
  std::vector<unsigned char> window, smoothed;  // window row j: the picture's row first - 1 + j
  std::vector<const unsigned char*> in;
  std::vector<unsigned char*> out;
  try {
    window.resize((band + 2) * row_bytes);
    smoothed.resize(band * row_bytes + RowTurner::band_slack());
    in.resize(band + 2);
    out.resize(band);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!turner.lay_out_in_strips()) return false;
  const int height = crop.height;
  const bool smooths = crop.width >= 3 && height >= 3;
  const auto window_row = [&](int j) { return window.data() + static_cast<std::size_t>(j) * row_bytes; };
  const auto smoothed_row = [&](int k) { return smoothed.data() + static_cast<std::size_t>(k) * row_bytes; };
  int next = 0;  // the next row to decode
  for (int first = 0; first < height;) {
    const int rows = std::min(static_cast<int>(band), height - first);
    for (const int last = std::min(first + rows, height - 1); next <= last; ++next) {
      unsigned char* dst = window_row(next - first + 1);
      if (whole_rows) {
        if (!decoded.next(dst)) return true;
      } else {
        const unsigned char* row = decoded.next_into_scratch();
        if (decoded.failed()) return true;
        std::memcpy(dst, row + static_cast<std::size_t>(crop.left) * comps, row_bytes);
      }
    }
    // Rows 1 to height - 2 are smoothed, in runs; the others are copied.
    for (int k = 0; k < rows;) {
      const int r = first + k;
      if (!smooths || r == 0 || r == height - 1) {
        std::memcpy(smoothed_row(k), window_row(k + 1), row_bytes);
        ++k;
        continue;
      }
      const int run = std::min(rows, height - 1 - first) - k;
      for (int j = 0; j < run + 2; ++j) in[j] = window_row(k + j);
      for (int j = 0; j < run; ++j) out[j] = smoothed_row(k + j);
      smooth_rows_3x3(out.data(), in.data(), run, row_bytes, static_cast<std::size_t>(comps), weights);
      k += run;
    }
    turner.place_rows(smoothed.data(), static_cast<std::size_t>(first), static_cast<std::size_t>(rows));
    first += rows;
    // The band's last row and the row below it are the next band's first two.
    if (first < height) std::memcpy(window_row(0), window_row(rows), 2 * row_bytes);
  }
  return true;
}

// The kept rows and columns of a started JPEG, turned by angle into big_image.
bool turn_rows_into(RowSource& decoder, image_strct* big_image, const CropGeometry& crop,
                    int angle, bool* failed, SampleHistogram* counts = nullptr,
                    std::optional<TurnedStrips>* smoothed_strips = nullptr) {
  const int comps = decoder.components();
  const bool quarter = angle != rotate_180;
  // Every sample of the block is one the turner places (or the picture fails): it
  // is not whitened first.
  if (create_buffer_for_reader(big_image, quarter ? crop.height : crop.width,
                               quarter ? crop.width : crop.height, comps) != 0) {
    *failed = true;
    return decoder.fail("Error allocating memory");
  }
  DecodedRows decoded{decoder};
  RowTurner turner{big_image->data, crop.width, crop.height, comps, angle};
  decoded.skip(crop.top);
  const bool whole_rows = crop.left == 0 && crop.width == decoder.width();
  if (use_two_threads(std::int64_t{crop.width} * crop.height) &&
      turn_on_second_thread(decoded, turner, crop, comps, whole_rows, counts, [&] {
        // A quarter turn's first band is placed from the turned block's first row on
        // (clockwise) or from its last row back: the other half is made here.
        if (!quarter) return;
        const std::size_t bytes = static_cast<std::size_t>(crop.width) *
                                  static_cast<std::size_t>(crop.height) * static_cast<std::size_t>(comps);
        const std::size_t half = bytes / 2;
        if (angle == rotate_90)
          make_block_pages(big_image->data, bytes, half, bytes);
        else
          make_block_pages(big_image->data, bytes, 0, half);
      }))
    return finish_turned(decoded, failed);
  SmoothWeights weights{};
  if (smoothed_strips != nullptr && quarter && counts == nullptr && box_size == 3 &&
      (weights = smooth_weights(center_weight, box_size)).side > 0 &&
      smooth_and_turn_into_strips(decoded, turner, crop, comps, whole_rows, weights)) {
    if (!decoded.failed()) *smoothed_strips = turner.strips();
    return finish_turned(decoded, failed);
  }
  const std::size_t row_bytes = static_cast<std::size_t>(crop.width) * static_cast<std::size_t>(comps);
  for (int r = 0; r < crop.height && !decoded.failed(); ++r) {
    if (whole_rows) {  // decoded straight into the turner's band
      unsigned char* row = turner.row_slot();
      if (!decoded.next(row)) break;
      if (counts != nullptr) counts->add(row, row_bytes);
      turner.row_placed();
    } else {
      const unsigned char* row = decoded.next_into_scratch() + static_cast<std::size_t>(crop.left) * comps;
      if (counts != nullptr) counts->add(row, row_bytes);
      turner.add_row(row);
    }
  }
  turner.finish();
  return finish_turned(decoded, failed);
}

}  // namespace

bool picture_on_two_threads(std::int64_t pixels) { return use_two_threads(pixels); }

int decode_into_record_counting(JpegDecoder& decoder, image_strct* big_image, const RowsRead& rows_read) {
  const int width = decoder.width(), height = decoder.height();
  if (!rows_read || !use_two_threads(std::int64_t{width} * height))
    return decode_into_record(decoder, big_image, rows_read);
  const std::size_t row_bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(decoder.components());
  // The block is made before the first rows are told, so the follower sees it.
  RowFollower counting{[&](int from, int to) {
                         rows_read(big_image->data + static_cast<std::size_t>(from) * row_bytes, from, to - from);
                       },
                       count_batch_rows};
  if (!counting.started()) return decode_into_record(decoder, big_image, rows_read);
  const int read = decode_into_record(
      decoder, big_image, [&](const unsigned char*, int first_row, int count) { counting.made(first_row + count); });
  counting.finish(read == 0 ? height : 0);
  return read;
}

bool read_turned(RowSource& decoder, image_strct* big_image, bool* failed, SampleHistogram* counts,
                 std::optional<TurnedStrips>* smoothed_strips) {
  const int width = decoder.width(), height = decoder.height(), comps = decoder.components();
  CropGeometry crop{0, 0, 0, width, height};
  if (crop_asked())
    crop = crop_geometry(width, height, comps, left_boarder, right_boarder, top_boarder,
                         bottom_boarder);
  // A refused crop, or a picture cropped to nothing, is read whole: the stages say so.
  if (crop.result != 0 || crop.width <= 0 || crop.height <= 0 ||
      !fits_int32(width, height, comps))
    return false;
  // Only the smoothing and the JPEG may follow a turn laid out in strips.
  const bool strips_allowed = smooth_and_encode_allowed() && !contrast_correct_image;
  return turn_rows_into(decoder, big_image, crop, image_rotation, failed, counts,
                        strips_allowed ? smoothed_strips : nullptr);
}

bool read_whole_turned(RowSource& decoder, image_strct* big_image, int angle) {
  const int width = decoder.width(), height = decoder.height();
  if (!fits_int32(width, height, decoder.components()))
    return decoder.fail("Error allocating memory");
  bool failed = false;
  return turn_rows_into(decoder, big_image, CropGeometry{0, 0, 0, width, height}, angle, &failed);
}
