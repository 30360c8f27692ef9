// The built pelmora in hostile surroundings: closed standard streams, a closed
// pipe, files that may not grow, signals in the middle of a write, outputs that
// are links or devices, and tiny files that claim huge pictures.
#include <gtest/gtest.h>

#include <ostream>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/gif_builder.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/targa_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Noise that a JPEG cannot squeeze much: a few hundred pixels make kilobytes.
std::vector<unsigned char> noise(int w, int h, int comps, std::uint32_t seed = 7) {
  std::vector<unsigned char> s(static_cast<std::size_t>(w) * h * comps);
  for (unsigned char& v : s) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<unsigned char>(seed >> 24);
  }
  return s;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Every file in the folder whose name marks an output still being written.
std::vector<std::string> temporaries_in(const fs::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (contains(entry.path().filename().string(), ".pelmora-")) found.push_back(entry.path().string());
  return found;
}

bool starts_like_a_jpeg(const std::string& path) {
  const std::vector<std::uint8_t> b = read_file_bytes(path);
  return b.size() > 2 && b[0] == 0xFF && b[1] == 0xD8;
}

class Hostile : public testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& words, const RunSurroundings& s = {}) {
    return run_pelmora(words, dir.path().string(), s);
  }
  std::string jpeg(const std::string& name, int w, int h, bool progressive = false) {
    const std::string path = dir.file(name);
    write_test_jpeg(path, w, h, 3, noise(w, h, 3), 95, progressive);
    return path;
  }
  TempDir dir;
};

// ---- Closed standard streams -------------------------------------------------

TEST_F(Hostile, ClosedStandardErrorDoesNotBecomeTheOutput) {
  jpeg("pic.jpg", 40, 30);
  RunSurroundings s;
  s.close_stderr = true;
  // Quality 10 makes the library print its caution on standard error while the JPEG is open.
  const RunResult r = run({"quality", "10", "pic.jpg"}, s);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(starts_like_a_jpeg(dir.file("pic.j70")));
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("pic.j70")).ok);
}

// With debugging on, the progress text outgrows its buffer many times over, so it
// is flushed while outputs are open.
TEST_F(Hostile, ClosedStandardOutputDoesNotBecomeTheOutput) {
  std::vector<std::string> words{"debug", "debug", "postscript"};
  for (int i = 0; i < 30; ++i) {
    const std::string name = "pic" + std::to_string(i) + ".jpg";
    jpeg(name, 8, 8);
    words.push_back(name);
  }
  RunSurroundings s;
  s.close_stdout = true;
  const RunResult r = run(words, s);
  EXPECT_EQ(r.status, 1);
  for (int i = 0; i < 30; ++i) {
    const std::string stem = dir.file("pic" + std::to_string(i));
    EXPECT_TRUE(starts_like_a_jpeg(stem + ".j70")) << i;
    EXPECT_TRUE(decode_jpeg_for_check(stem + ".j70").ok) << i;
    const std::vector<std::uint8_t> page = read_file_bytes(stem + ".ps");
    const std::string text(page.begin(), page.end());
    EXPECT_EQ(text.rfind("%!PS-Adobe-2.0 EPSF-2.0\n", 0), 0u) << i;
    EXPECT_FALSE(contains(text, "reading image")) << i;  // no progress text inside
  }
}

// ---- A closed pipe on standard output ----------------------------------------

TEST_F(Hostile, ClosedPipeCostsOnlyTheProgressText) {
  std::vector<std::string> words{"postscript"};
  for (int i = 0; i < 12; ++i) {
    const std::string name = std::string{"p"}.append(std::to_string(i)).append(".gif");
    std::vector<unsigned> pixels(16 * 12);
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<unsigned>((k * 7 + i) % 4);
    dir.write(name, gif::picture(16, 12, pixels, {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}, 2).bytes());
    words.push_back(name);
  }
  RunSurroundings s;
  s.stdout_pipe_closed = true;
  const RunResult r = run(words, s);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, 1);
  for (int i = 0; i < 12; ++i) {
    const std::string stem = dir.file(std::string{"p"}.append(std::to_string(i)));
    EXPECT_TRUE(decode_jpeg_for_check(stem + ".g70").ok) << i;
    EXPECT_GT(fs::file_size(stem + ".ps"), 0u) << i;
  }
}

// ---- Outputs appear whole or not at all -----------------------------------------

TEST_F(Hostile, OutputTooLargeForTheFileSizeLimitLeavesNothingAndKeepsTheOldFile) {
  jpeg("big.jpg", 300, 300);
  jpeg("small.jpg", 8, 8);
  dir.write("big.j70", {'o', 'l', 'd'});
  RunSurroundings s;
  s.file_size_limit = 4096;
  const RunResult r = run({"big.jpg", "small.jpg", "postscript", "big.jpg"}, s);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "pelmora: big.jpg: error writing big.j70: File too large\n"
                   "pelmora: big.jpg: error writing big.ps: File too large; error writing big.j70:"
                   " File too large\n"
                   "pelmora: 2 of 3 picture words failed\n");
  EXPECT_EQ(read_file_bytes(dir.file("big.j70")), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  EXPECT_FALSE(file_exists(dir.file("big.ps")));
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("small.j70")).ok);
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

TEST_F(Hostile, ReplacedOutputKeepsItsPermissionBits) {
  jpeg("pic.jpg", 16, 16);
  dir.write("pic.j70", {'o', 'l', 'd'});
  fs::permissions(dir.file("pic.j70"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const RunResult r = run({"pic.jpg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("pic.j70")).ok);
  EXPECT_EQ(fs::status(dir.file("pic.j70")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

struct OutputNameCase {
  const char* name;
  const char* target;  // what the output's name is made: a link to this, or "dir"
};
void PrintTo(const OutputNameCase& c, std::ostream* os) { *os << c.name; }

class OutputsOnDisk : public Hostile, public testing::WithParamInterface<OutputNameCase> {};

// A link is written through to its target (which is created if missing), beside
// which the temporary file stood; a device is written directly; a folder of the
// output's name cannot be opened.
TEST_P(OutputsOnDisk, AreHandledLikeCopyTools) {
  const OutputNameCase& c = GetParam();
  jpeg("pic.jpg", 24, 16);
  fs::create_directory(dir.path() / "sub");
  const std::string target = c.target;
  if (target == "dir")
    fs::create_directory(dir.path() / "pic.j70");
  else
    fs::create_symlink(target, dir.path() / "pic.j70");
  if (target == "sub/old.j70") dir.write("sub/old.j70", {'o', 'l', 'd'});
  const RunResult r = run({"pic.jpg"});
  EXPECT_EQ(r.status, target == "dir" ? 2 : 1);
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
  if (target == "dir") {
    EXPECT_EQ(r.err, "can't open pic.j70\npelmora: pic.jpg: can't open pic.j70: Is a directory\n"
                     "pelmora: 1 of 1 picture words failed\n");
    return;
  }
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "pic.j70"));
  if (target != "/dev/null") {
    EXPECT_TRUE(decode_jpeg_for_check(dir.file(target)).ok);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputsOnDisk, testing::Values(
    OutputNameCase{"link_to_an_existing_file", "sub/old.j70"},
    OutputNameCase{"link_to_a_missing_file", "sub/new.j70"},
    OutputNameCase{"link_to_a_device", "/dev/null"},
    OutputNameCase{"folder_of_that_name", "dir"}),
  [](const testing::TestParamInfo<OutputNameCase>& p) { return std::string{p.param.name}; });

// ---- Signals in the middle of a write --------------------------------------------

class Interrupted : public Hostile, public testing::WithParamInterface<int> {
 protected:
  // Starts a run of many pictures, sends the signal while an output is being
  // written, and checks that nothing but whole outputs is left.
  void interrupt_a_run(bool workers);
};

TEST_P(Interrupted, RunLeavesNoPartOfAnOutput) {
  for (const bool workers : {false, true}) {
    SCOPED_TRACE(workers ? "--jobs=4: the signal to the first process only" : "one process");
    interrupt_a_run(workers);
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
  }
}

void Interrupted::interrupt_a_run(bool workers) {
  const int signal_number = GetParam();
  jpeg("a.jpg", 2000, 1500);
  std::vector<std::string> words;
  if (workers) words.push_back("--jobs=4");
  for (int i = 0; i < 30; ++i) {
    const std::string name = "copy" + std::to_string(i) + ".jpg";
    fs::copy_file(dir.file("a.jpg"), dir.file(name));
    words.push_back(name);
  }
  const int pid = start_pelmora(words, dir.path().string());
  // Wait until an output is being written, then interrupt it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (temporaries_in(dir.path()).empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(pid, signal_number);
  const RunResult r = wait_for_pelmora(pid);
  EXPECT_EQ(r.signal, signal_number);
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
  for (int i = 0; i < 30; ++i) {
    const std::string out = dir.file("copy" + std::to_string(i) + ".j70");
    if (file_exists(out)) {
      EXPECT_TRUE(decode_jpeg_for_check(out).ok) << out;
    }
  }
}

// SIGKILL cannot be handled: the output in progress stays under its temporary name,
// and the next run that writes that output removes it.
TEST_F(Hostile, TemporaryLeftByAKilledRunIsRemovedByTheNext) {
  jpeg("a.jpg", 2000, 1500);
  std::vector<std::string> words;
  for (int i = 0; i < 30; ++i) {
    const std::string name = "copy" + std::to_string(i) + ".jpg";
    fs::copy_file(dir.file("a.jpg"), dir.file(name));
    words.push_back(name);
  }
  const int pid = start_pelmora(words, dir.path().string());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (temporaries_in(dir.path()).empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  ::kill(pid, SIGKILL);
  EXPECT_EQ(wait_for_pelmora(pid).signal, SIGKILL);
  const std::vector<std::string> left = temporaries_in(dir.path());
  ASSERT_EQ(left.size(), 1u);

  const RunResult again = run(words);
  EXPECT_EQ(again.status, 1) << again.err;
  EXPECT_TRUE(temporaries_in(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, Interrupted, testing::Values(SIGINT, SIGTERM, SIGHUP),
  [](const testing::TestParamInfo<int>& p) {
    return std::string{p.param == SIGINT ? "sigint" : p.param == SIGTERM ? "sigterm" : "sighup"};
  });

// ---- Tiny files that claim huge pictures ----------------------------------------

// A real JPEG of 8 x 8 pixels whose frame header is made to claim width x height.
std::vector<std::uint8_t> jpeg_claiming(int width, int height, bool progressive) {
  TempDir scratch;
  const std::string path = scratch.file("small.jpg");
  write_test_jpeg(path, 8, 8, 3, noise(8, 8, 3), 75, progressive);
  std::vector<std::uint8_t> b = read_file_bytes(path);
  for (const JpegSegment& s : jpeg_segments(b))
    if (s.code == 0xC0 || s.code == 0xC2) {
      b[s.begin + 5] = static_cast<std::uint8_t>(height >> 8);
      b[s.begin + 6] = static_cast<std::uint8_t>(height & 0xFF);
      b[s.begin + 7] = static_cast<std::uint8_t>(width >> 8);
      b[s.begin + 8] = static_cast<std::uint8_t>(width & 0xFF);
    }
  return b;
}

struct BombCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  const char* reader_line;  // the reader's own line for a block it cannot make
  const char* size;
};
void PrintTo(const BombCase& c, std::ostream* os) { *os << c.name; }

class PictureBombs : public Hostile, public testing::WithParamInterface<BombCase> {};

TEST_P(PictureBombs, AreRefusedBeforeAnythingIsAllocated) {
  const BombCase& c = GetParam();
  dir.write("bomb", c.bytes);
  const RunResult r = run({"bomb"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.out, c.reader_line)) << r.out;
  EXPECT_TRUE(contains(r.err, std::string("bomb: a picture of ") + c.size +
                                  " pixels is more than the limit of 268435456 pixels"))
      << r.err;
  EXPECT_TRUE(contains(r.out, "unknown config. file command: bomb\n"));
  EXPECT_FALSE(file_exists(dir.file("bo70")));
  // Beside a run that reads nothing: the program's own start (its libraries, a
  // sanitizer's shadow memory) is in both.
  const RunResult bare = run({"missing"});
  EXPECT_LT(r.peak_kib, bare.peak_kib + 64 * 1024);
}

TargaHeader huge_targa() {
  TargaHeader h;
  h.width = 46340;
  h.height = 46340;
  return h;
}

std::vector<std::uint8_t> huge_gif() {
  gif::File f;
  f.width = 46340;
  f.height = 46340;
  f.global = {{0, 0, 0}, {255, 255, 255}};
  f.code_size = 2;
  f.data = {0};
  return f.bytes();
}

INSTANTIATE_TEST_SUITE_P(Cases, PictureBombs, testing::Values(
    BombCase{"targa_of_18_bytes", targa_header(huge_targa()).vec(),
             "Error 3 allocating memory for TARGA\n", "46340 x 46340"},
    BombCase{"baseline_jpeg", jpeg_claiming(46340, 46340, false), "", "46340 x 46340"},
    BombCase{"progressive_jpeg", jpeg_claiming(26750, 26750, true), "", "26750 x 26750"},
    BombCase{"gif_without_data", huge_gif(), "Error 3 allocating memory for GIF\n", "46340 x 46340"}),
  [](const testing::TestParamInfo<BombCase>& p) { return std::string{p.param.name}; });

// Within the budget, but the file holds almost none of the data its header claims:
// refused once the data run out, before a stage works on 768 MB of made-up white.
TEST_F(Hostile, MostlyMissingPictureIsRefusedBeforeAnyStageWorksOnIt) {
  TargaHeader h;
  h.width = 16000;
  h.height = 16000;
  dir.write("bomb.tga", targa_header(h).vec());
  TargaHeader rle = h;
  rle.subtype = 10;
  Bytes runs = targa_header(rle);
  for (int i = 0; i < 100; ++i) rle_run(runs, 128, {1, 2, 3});
  runs.u8(0xFF);  // a last run without its pixel
  dir.write("runs.tga", runs.vec());
  const RunResult r = run({"rotate", "90", "contrast", "bomb.tga", "runs.tga"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(contains(r.err, "bomb.tga: the file holds 0 bytes of the 768,000,000 bytes of pixel data"
                              " its header claims, less than 1 in 1000; the picture is refused\n"))
      << r.err;
  EXPECT_TRUE(contains(r.err, "runs.tga: the file holds 401 bytes of the 768,000,000")) << r.err;
  EXPECT_FALSE(contains(r.out, "rotating picture")) << r.out;
  EXPECT_FALSE(file_exists(dir.file("bomb.j70")));
  // Beside a run that reads nothing (a sanitizer's shadow memory is in both).
  const RunResult bare = run({"rotate", "90", "contrast", "missing.tga"});
  EXPECT_LT(r.peak_kib, bare.peak_kib + 64 * 1024);
}

// Within the budget, but its coefficients would need more memory than the budget
// gives the library: refused before the library allocates them.
TEST_F(Hostile, ProgressivePictureBeyondTheLibrarysMemoryIsRefused) {
  dir.write("wide.jpg", jpeg_claiming(16000, 16000, true));
  const RunResult r = run({"wide.jpg"});
  EXPECT_TRUE(contains(r.err, "pelmora: wide.jpg: Backing store not supported; decoding this picture"
                              " needs more than the 544 MB the pixel budget allows (--max-pixels=N)\n"))
      << r.err;
  EXPECT_TRUE(contains(r.out, "unknown config. file command: wide.jpg\n"));
  const RunResult bare = run({"missing.jpg"});
  EXPECT_LT(r.peak_kib, bare.peak_kib + 64 * 1024);
}

TEST_F(Hostile, PixelBudgetCanBeChanged) {
  jpeg("pic.jpg", 100, 100);
  const RunResult refused = run({"--max-pixels=9999", "pic.jpg"});
  EXPECT_TRUE(contains(refused.err, "pelmora: pic.jpg: a picture of 100 x 100 pixels is more than the"
                                    " limit of 9999 pixels (--max-pixels=N); Error allocating memory\n"))
      << refused.err;
  EXPECT_FALSE(file_exists(dir.file("pic.j70")));
  const RunResult read = run({"pic.jpg", "--max-pixels=10000"});
  EXPECT_EQ(read.err, "");
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("pic.j70")).ok);
}

TEST_F(Hostile, ScaledPictureKeepsToTheBudget) {
  jpeg("pic.jpg", 100, 100);
  const RunResult r = run({"--max-pixels=10000", "scale", "2", "pic.jpg"});
  EXPECT_TRUE(contains(r.err, "pelmora: pic.jpg: a picture of 200 x 200 pixels is more than the limit"
                              " of 10000 pixels (--max-pixels=N); scaling failed"))
      << r.err;
  EXPECT_TRUE(contains(r.out, "scaling picture, 100, 100 to  200, 200\n"
                              "failed to allocate buffer for scaling the image\n"))
      << r.out;
}

TEST_F(Hostile, BadPixelBudgetRefusesTheRun) {
  jpeg("pic.jpg", 10, 10);
  for (const char* word : {"--max-pixels=0", "--max-pixels=ten", "--max-pixels", "--max-pixels=5x"}) {
    const RunResult r = run({word, "pic.jpg"});
    EXPECT_EQ(r.status, 2) << word;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_TRUE(contains(r.err, "the pixel budget is a whole number of pixels above 0")) << r.err;
    EXPECT_FALSE(file_exists(dir.file("pic.j70")));
  }
}

// A progressive picture with its last scan repeated: every scan is a pass over
// the whole picture, so the scans it may have are bounded by its size.
std::vector<std::uint8_t> progressive_with_scans(const std::string& path, int scans) {
  std::vector<std::uint8_t> b = read_file_bytes(path);
  const std::vector<JpegSegment> segments = jpeg_segments(b);
  const JpegSegment* last_scan = nullptr;
  for (const JpegSegment& s : segments)
    if (s.code == 0xDA) last_scan = &s;
  int have = 0;
  for (const JpegSegment& s : segments) have += s.code == 0xDA;
  const std::vector<std::uint8_t> scan(b.begin() + static_cast<std::ptrdiff_t>(last_scan->begin),
                                       b.begin() + static_cast<std::ptrdiff_t>(last_scan->end));
  std::vector<std::uint8_t> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(last_scan->end));
  for (int i = have; i < scans; ++i) out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(last_scan->end), b.end());
  return out;
}

TEST_F(Hostile, ManyScansOfAProgressivePictureAreRefused) {
  const std::string source = jpeg("source.jpg", 2000, 2000, true);
  dir.write("ten.jpg", progressive_with_scans(source, 10));
  dir.write("forty.jpg", progressive_with_scans(source, 40));
  // 4000000 pixels: 32 x that in decoding work is 31 scans of a 2000 x 2000 picture.
  const RunResult r = run({"--max-pixels=4000000", "ten.jpg", "forty.jpg"});
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("ten.j70")).ok);
  EXPECT_FALSE(file_exists(dir.file("forty.j70")));
  EXPECT_TRUE(contains(r.err, "forty.jpg: more than 31 scans for a picture of 2000 x 2000 pixels"))
      << r.err;
  EXPECT_TRUE(contains(r.out, "unknown config. file command: forty.jpg\n"));
}

}  // namespace
