// Memory or a thread that cannot be had ends one picture at most, never the run: a
// second thread that cannot be started leaves the picture to one thread with the
// same bytes; an allocation that fails anywhere on a picture's way fails that word
// (nothing half written is left) or, where it can, is got round with the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/console.h"
#include "base/guards.h"
#include "base/settings.h"
#include "base/word_failure.h"
#include "driver/batch.h"
#include "driver/options.h"
#include "driver/pipeline.h"
#include "driver/progress.h"
#include "driver/rows.h"
#include "driver/tally.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/capture.h"
#include "tests/support/failing_new.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/manifest.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Way {
  const char* name;
  PicturePath path;
  int rotation = 0;
  int scale = 1000;
  int top = 0;
  int postscript = 0;
  bool bmp = false;  // a BMP, read whole, instead of a JPEG
  const char* library_file = nullptr;  // a real file read through its format library, instead
  int contrast = 0;
};
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

const Way ways[] = {
    {"rows on one thread, cropped and scaled", PicturePath::rows_one_thread, 0, 700, 8},
    {"rows on two threads, cropped and scaled", PicturePath::rows_two_threads, 0, 700, 8},
    {"rows on two threads", PicturePath::rows_two_threads},
    {"turned on a second thread while decoded, smoothed and encoded on two", PicturePath::rows_two_threads,
     rotate_90},
    {"turned on one thread: smoothed as the rows arrive, into a block in strips", PicturePath::rows_one_thread,
     rotate_270},
    {"stretched on one thread: its points from a sample of the rows and a pass near them",
     PicturePath::rows_one_thread, 0, 1000, 0, 0, false, nullptr, 1},
    {"stretched: counted on a second thread while decoded, smoothed and encoded on two",
     PicturePath::rows_two_threads, 0, 1000, 0, 0, false, nullptr, 1},
    {"stretched and turned on two threads", PicturePath::rows_two_threads, rotate_270, 1000, 0, 0, false,
     nullptr, 1},
    {"whole picture with its PostScript page", PicturePath::whole_picture, 0, 1000, 0, 1},
    {"a BMP, smoothed and encoded on two threads", PicturePath::rows_two_threads, 0, 1000, 0, 0, true},
    {"a WebP's rows from libwebp's buffer on two threads, cropped and scaled", PicturePath::rows_two_threads,
     0, 700, 8, 0, false, "libwebp-test-data/test.webp"},
    {"a TIFF's rows from libtiff's raster, turned", PicturePath::rows_one_thread, rotate_90, 1000, 0, 0, false,
     "pillow/hopper_lzw.tif"},
};

class ScarceResources : public testing::TestWithParam<Way> {
 protected:
  void SetUp() override {
    const Way& w = GetParam();
    if (w.library_file != nullptr) {
      if (!testdata_available()) GTEST_SKIP() << "no testdata";
      picture = dir.write(fs::path{w.library_file}.filename().string(),
                          read_file_bytes(testdata_path(w.library_file)));
    } else if (w.bmp) {
      BmpPicture bmp;
      bmp.width = 40;
      bmp.height = 30;
      for (int y = 0; y < bmp.height; ++y) {
        std::vector<std::uint8_t> row;
        for (int x = 0; x < bmp.width * 3; ++x) row.push_back(static_cast<std::uint8_t>(x * 7 + y * 3));
        bmp.rows.push_back(row);
      }
      picture = dir.write("in.bmp", bmp_bytes(bmp).vec());
    } else {
      picture = dir.file("in.jpg");
      write_test_jpeg(picture, 48, 40, 3, banded_samples(48, 40, 3, 7));
    }
  }

  struct Run {
    PictureOutcome outcome{};
    std::string err;
    std::string reason;  // what the word's line would say
    bool jpeg_exists = false;
    std::vector<std::uint8_t> jpeg;
    std::vector<std::string> files;
    bool failure_made = false;  // the allocation chosen to fail was asked for
  };

  // fail_at: the allocation of the picture's way that fails (counted from 0), if any.
  Run run(long fail_at = -1) {
    const Way& w = GetParam();
    init_conditions();
    ScopedGlobal<PicturePath> way{picture_path, w.path};
    image_rotation = w.rotation;
    scale_factor = w.scale;
    top_boarder = w.top;
    postscript = w.postscript;
    contrast_correct_image = w.contrast;
    Run r;
    const std::string out = dir.file("out.j70");
    {
      StreamCapture err{2};
      StreamCapture quiet{1};
      const PictureJob job{picture.c_str(), out, dir.file("out.ps")};
      forget_failures();
      if (fail_at >= 0) fail_allocation_after(fail_at);
      r.outcome = run_pipeline(job);
      r.failure_made = stop_failing_allocations();
      r.err = err.text();
      r.reason = noted_failures();
      forget_failures();
    }
    init_conditions();
    image_rotation = 0;
    r.jpeg_exists = fs::exists(out);
    if (r.jpeg_exists) r.jpeg = read_file_bytes(out);
    for (const auto& entry : fs::directory_iterator(dir.path())) r.files.push_back(entry.path().filename());
    std::sort(r.files.begin(), r.files.end());
    fs::remove(out);
    fs::remove(dir.file("out.ps"));
    return r;
  }

  TempDir dir;
  std::string picture;
};

std::thread no_thread_to_be_had(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

TEST_P(ScarceResources, ASecondThreadThatCannotBeStartedLeavesTheSameBytes) {
  const Run normal = run();
  ASSERT_TRUE(normal.outcome.read && !normal.outcome.failed) << normal.err;
  ScopedGlobal<std::thread (*)(std::function<void()>)> refuse{start_picture_thread, no_thread_to_be_had};
  const Run alone = run();
  EXPECT_TRUE(alone.outcome.read && !alone.outcome.failed) << alone.err;
  EXPECT_EQ(alone.err, normal.err);
  EXPECT_TRUE(alone.jpeg == normal.jpeg) << "the JPEG files differ";
}

// Every allocation on the picture's way is made to fail in turn, one per run.
TEST_P(ScarceResources, EveryAllocationThatFailsEndsThePictureAtMost) {
  const Run normal = run();
  ASSERT_TRUE(normal.outcome.read && !normal.outcome.failed) << normal.err;
  const std::vector<std::string> picture_only{fs::path{picture}.filename().string()};
  int said_no_memory = 0;
  for (long k = 0;; ++k) {
    const Run r = run(k);
    const bool fired = r.failure_made;
    const std::string what = "allocation " + std::to_string(k) + " failed";
    if (!r.outcome.read || r.outcome.failed) {
      EXPECT_TRUE(fired) << what;
      // Nothing half written: no JPEG and no temporary file; a page written before the
      // JPEG failed may stay, and the line then says so.
      EXPECT_FALSE(r.jpeg_exists) << what;
      std::vector<std::string> left = r.files;
      std::erase(left, std::string{"out.ps"});
      EXPECT_EQ(left, picture_only) << what;
      if (r.reason.find("working the picture failed (no memory)") != std::string::npos) ++said_no_memory;
      if (std::find(r.files.begin(), r.files.end(), "out.ps") != r.files.end()) {
        EXPECT_NE(r.reason.find("its other outputs were written"), std::string::npos) << what << ": " << r.reason;
      }
    } else {
      // Got round (a thread, a console line): the same bytes.
      EXPECT_TRUE(r.jpeg == normal.jpeg) << what << ": the JPEG files differ";
      EXPECT_EQ(r.files, normal.files) << what;
    }
    if (!fired) break;  // the whole picture went through with no failure left to make
    ASSERT_LT(k, 100000) << "the sweep does not end";
  }
  EXPECT_GT(said_no_memory, 0) << "no failure reached the picture's own line";
}

INSTANTIATE_TEST_SUITE_P(Ways, ScarceResources, testing::ValuesIn(ways));

// The word loop, and the first process of a batch, with each of their allocations
// failing in turn (a batch's workers, forked from it, carry the count on and may meet
// a failure of their own, the weight word's too, whose weight is then not set): the
// run ends, every word is counted once, and every output is a whole JPEG, with no
// temporary file left.
class ScarceResourcesWords : public testing::TestWithParam<int> {};

TEST_P(ScarceResourcesWords, AnAllocationThatFailsCostsAWordAtMost) {
  const int jobs = GetParam();
  TempDir dir;
  const std::string a = dir.file("a.jpg"), b = dir.file("b.jpg");
  write_test_jpeg(a, 40, 30, 3, banded_samples(40, 30, 3, 11));
  write_test_jpeg(b, 30, 40, 3, banded_samples(30, 40, 3, 12));
  const std::vector<const char*> words{"pelmora", a.c_str(), "45", b.c_str(), "box", "5", a.c_str()};
  const auto run = [&](long fail_at) {
    for (const auto& entry : fs::directory_iterator(dir.path()))
      if (entry.path() != a && entry.path() != b) fs::remove(entry.path());
    init_conditions();
    word_tally = {};
    bool fired = false;
    {
      StreamCapture out{1}, err{2};
      ProgressMeter meter{false, words.data(), static_cast<int>(words.size())};
      if (fail_at >= 0) fail_allocation_after(fail_at);
      if (jobs > 1) {
        run_words_in_parallel(words.data(), static_cast<int>(words.size()), jobs, meter);
      } else {
        for (int n = 1; n < static_cast<int>(words.size()); ++n) check_arg(words.data(), &n, static_cast<int>(words.size()));
      }
      fired = stop_failing_allocations();
    }
    init_conditions();
    return fired;
  };
  run(-1);
  ASSERT_EQ(word_tally.failed, 0);
  const std::vector<std::uint8_t> b45 = read_file_bytes(dir.file("b.j45"));
  for (long k = 0;; ++k) {
    const bool fired = run(k);
    const std::string what = "allocation " + std::to_string(k) + " failed";
    EXPECT_EQ(word_tally.words, 4) << what;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      if (entry.path() == a || entry.path() == b) continue;
      EXPECT_NE(name.front(), '.') << what << ": a temporary file is left: " << name;
      EXPECT_TRUE(decode_jpeg_for_check(entry.path().string()).ok) << what << ": " << name;
    }
    if (file_exists(dir.file("b.j45"))) {
      EXPECT_TRUE(read_file_bytes(dir.file("b.j45")) == b45) << what;
    }
    if (!fired) break;
    ASSERT_LT(k, 100000) << "the sweep does not end";
  }
}
INSTANTIATE_TEST_SUITE_P(Jobs, ScarceResourcesWords, testing::Values(1, 2));

// ---- The built program under an address-space limit ------------------------------

// A limit this small leaves no room for a second thread's stack, and the picture
// is too large to be held twice: the rows flow on one thread. Every run, with or
// without workers, writes what an unlimited run writes.
TEST(ScarceResourcesRun, AThreadThatCannotBeMadeLeavesTheRunAndItsBytesAsTheyWere) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit and the sanitizers do not mix";
#endif
  TempDir dir;
  write_test_jpeg(dir.file("big.jpg"), 2400, 3200, 3, banded_samples(2400, 3200, 3, 3), 90);
  write_test_jpeg(dir.file("small.jpg"), 64, 48, 3, banded_samples(64, 48, 3, 4));
  RunSurroundings limited;
  limited.address_space_limit = 32L << 20;
  struct Case {
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {{"big.jpg", "small.jpg"}},
      {{"rotate", "90", "big.jpg", "small.jpg"}},
      {{"--jobs=2", "big.jpg", "small.jpg"}},
      {{"--jobs=2", "rotate", "90", "big.jpg", "small.jpg"}},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& w : c.words) what += w + " ";
    const RunResult free_run = run_pelmora(c.words, dir.path().string());
    ASSERT_EQ(free_run.status, 1) << what << free_run.err;
    const std::vector<std::uint8_t> big = read_file_bytes(dir.file("big.j70"));
    const std::vector<std::uint8_t> small = read_file_bytes(dir.file("small.j70"));
    fs::remove(dir.file("big.j70"));
    fs::remove(dir.file("small.j70"));
    const RunResult r = run_pelmora(c.words, dir.path().string(), limited);
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_EQ(r.status, 1) << what << r.err;
    EXPECT_EQ(r.err, "") << what;
    EXPECT_TRUE(read_file_bytes(dir.file("big.j70")) == big) << what << ": the JPEG files differ";
    EXPECT_TRUE(read_file_bytes(dir.file("small.j70")) == small) << what << ": the JPEG files differ";
  }
}

// Where no process or thread can be made at all (a container's process limit, ulimit
// -u), a picture goes on one thread and a batch works its words in the first process:
// the same files, and nothing said.
TEST(ScarceResourcesRun, WithoutProcessesOrThreadsEveryWordIsWorkedAsEver) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own threads need a process limit above 0";
#endif
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  write_test_jpeg(dir.file("big.jpg"), 1600, 1200, 3, banded_samples(1600, 1200, 3, 8), 90);
  write_test_jpeg(dir.file("a.jpg"), 64, 48, 3, banded_samples(64, 48, 3, 9));
  for (const char* name : {"big.jpg", "a.jpg"})
    fs::permissions(dir.file(name), fs::perms::all);
  RunSurroundings alone;
  alone.no_new_processes = true;
  const std::vector<std::vector<std::string>> cases = {
      {"big.jpg", "a.jpg"},
      {"rotate", "90", "big.jpg"},
      {"--jobs=3", "a.jpg", "big.jpg", "45", "a.jpg"},
  };
  for (const std::vector<std::string>& words : cases) {
    std::string what;
    for (const std::string& w : words) what += w + " ";
    const RunResult free_run = run_pelmora(words, dir.path().string());
    ASSERT_EQ(free_run.status, 1) << what << free_run.err;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> outputs;
    for (const char* name : {"big.j70", "a.j70", "a.j45"})
      if (file_exists(dir.file(name))) {
        outputs.emplace_back(name, read_file_bytes(dir.file(name)));
        fs::remove(dir.file(name));
      }
    const RunResult r = run_pelmora(words, dir.path().string(), alone);
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_EQ(r.status, 1) << what << r.err;
    EXPECT_EQ(r.err, free_run.err) << what;
    EXPECT_EQ(r.out, free_run.out) << what;
    for (const auto& [name, bytes] : outputs) {
      EXPECT_TRUE(read_file_bytes(dir.file(name)) == bytes) << what << ": " << name << " differs";
      fs::remove(dir.file(name));
    }
  }
}

// A picture with too little memory fails alone; a worker that meets it does not
// die, and the next picture is written.
TEST(ScarceResourcesRun, APictureWithoutMemoryFailsAloneAlsoInAWorker) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "an address-space limit and the sanitizers do not mix";
#endif
  TempDir dir;
  write_test_jpeg(dir.file("big.jpg"), 4000, 4000, 3, banded_samples(4000, 4000, 3, 5), 80);
  write_test_jpeg(dir.file("small.jpg"), 64, 48, 3, banded_samples(64, 48, 3, 6));
  RunSurroundings limited;
  limited.address_space_limit = 40L << 20;  // the turned block of 48 MB cannot be had
  for (const std::string jobs : {"--jobs=1", "--jobs=2"}) {
    const RunResult r = run_pelmora({jobs, "rotate", "90", "big.jpg", "small.jpg"}, dir.path().string(), limited);
    EXPECT_EQ(r.signal, 0) << jobs;
    EXPECT_EQ(r.status, 2) << jobs << r.err;
    EXPECT_TRUE(r.err.ends_with("pelmora: 1 of 2 picture words failed\n")) << jobs << r.err;
    EXPECT_FALSE(file_exists(dir.file("big.j70"))) << jobs;
    EXPECT_EQ(decode_jpeg_for_check(dir.file("small.j70")).width, 48) << jobs;
    fs::remove(dir.file("small.j70"));
  }
}

}  // namespace
