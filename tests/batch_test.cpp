// Batches with the built pelmora: --jobs gives exactly the one-at-a-time run,
// --output-dir, --quiet, --progress, --help, --version and the other long options.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/bmp_builder.h"
#include "tests/support/capture.h"
#include "tests/support/gif_builder.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/targa_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A folder of every kind of picture, good and bad.
void make_mixed_folder(const TempDir& dir) {
  write_test_jpeg(dir.file("a.jpg"), 120, 90, 3, banded_samples(120, 90, 3, 1));
  write_test_jpeg(dir.file("b.jpg"), 64, 48, 3, banded_samples(64, 48, 3, 2), 95, true);
  write_test_jpeg(dir.file("gray.jpg"), 50, 40, 1, banded_samples(50, 40, 1, 3));
  write_test_jpeg(dir.file("big.jpg"), 1200, 900, 3, banded_samples(1200, 900, 3, 4));
  std::vector<unsigned> indices(30 * 20);
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<unsigned>(i * 7 % 4);
  dir.write("pic.gif", gif::picture(30, 20, indices, {{0, 0, 0}, {250, 10, 10}, {10, 250, 10}, {10, 10, 250}}, 2).bytes());
  BmpPicture bmp;
  bmp.width = 9;
  bmp.height = 7;
  const std::vector<unsigned char> px = banded_samples(9, 7, 3, 5);
  for (int y = 0; y < 7; ++y)
    bmp.rows.emplace_back(px.begin() + y * 27, px.begin() + (y + 1) * 27);
  dir.write("pic.bmp", bmp_bytes(bmp).vec());
  std::vector<std::uint8_t> cut = bmp_bytes(bmp).vec();
  cut.resize(cut.size() - 20);
  dir.write("cut.bmp", cut);
  TargaHeader th;
  th.width = 6;
  th.height = 5;
  Bytes tga = targa_header(th);
  for (int i = 0; i < 30; ++i) bgr(tga, i * 8, 255 - i * 8, 128);
  dir.write("pic.tga", tga.vec());
  // Pictures read with something made up: each says so on standard error.
  std::vector<std::uint8_t> short_tga = tga.vec();
  short_tga.resize(short_tga.size() - 40);
  dir.write("short.tga", short_tga);
  dir.write("beyond.gif", gif::picture(30, 20, indices, {{0, 0, 0}, {250, 10, 10}}, 2).bytes());
  dir.write("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
}

// Every file in the folder and its bytes.
std::map<std::string, std::vector<std::uint8_t>> contents(const fs::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = read_file_bytes(entry.path());
  return files;
}

struct BatchCase {
  const char* name;
  std::vector<std::string> words;
};
void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class Jobs : public testing::TestWithParam<BatchCase> {};

// The same words one at a time and several at once: the same standard output,
// standard error, exit status and files, byte for byte. Two workers take many words
// each, so a worker's earlier pictures must leave nothing to its later ones.
TEST_P(Jobs, GiveTheOneAtATimeResult) {
  const BatchCase& c = GetParam();
  TempDir one;
  make_mixed_folder(one);
  const RunResult sequential = run_pelmora(c.words, one.path().string());
  for (const bool first : {true, false})
    for (const char* jobs : {"--jobs=2", "--jobs=4", "--jobs"}) {
      SCOPED_TRACE(std::string{jobs} + (first ? " first" : " last"));
      TempDir many;
      make_mixed_folder(many);
      std::vector<std::string> words = c.words;
      words.insert(first ? words.begin() : words.end(), jobs);
      // --jobs alone before a weight would read as --jobs 45: the weight comes after --.
      if (first && std::string{jobs} == "--jobs") words.insert(words.begin() + 1, "--");
      const RunResult parallel = run_pelmora(words, many.path().string());
      EXPECT_EQ(parallel.status, sequential.status);
      EXPECT_EQ(parallel.out, sequential.out);
      EXPECT_EQ(parallel.err, sequential.err);
      EXPECT_EQ(contents(many.path()), contents(one.path()));
    }
}

INSTANTIATE_TEST_SUITE_P(Batches, Jobs, testing::Values(
    BatchCase{"every_reader", {"a.jpg", "b.jpg", "gray.jpg", "pic.gif", "pic.bmp", "pic.tga", "big.jpg"}},
    BatchCase{"good_and_bad_pictures", {"a.jpg", "missing.jpg", "notes.txt", "cut.bmp", "pic.tga", "gray.jpg"}},
    BatchCase{"damaged_pictures", {"short.tga", "big.jpg", "beyond.gif", "a.jpg", "short.tga", "beyond.gif"}},
    BatchCase{"options_between_pictures",
              {"45", "a.jpg", "box", "5", "b.jpg", "contrast", "pic.gif", "rotate", "90", "big.jpg",
               "scale", "0.5", "pic.bmp", "postscript", "quality", "20", "gray.jpg", "12", "pic.tga"}},
    // a.jpg writes a.j70, which the next word reads; x.jpx writes it again after that.
    BatchCase{"words_sharing_files", {"a.jpg", "a.j70", "box", "4", "a.jpg", "45", "a.j70", "b.jpg", "b.jpg"}},
    BatchCase{"weights_and_names_like_keywords", {"100", "a.jpg", "0x20", "b.jpg", "7abc", "gray.jpg", "-5"}},
    // Palettes, colour maps and settings of one picture, then pictures of other kinds.
    BatchCase{"each_picture_as_if_first",
              {"pic.gif", "pic.tga", "cut.bmp", "grayscale", "pic.bmp", "pic.gif", "a.jpg", "crop_blank",
               "pic.tga", "debug", "pic.bmp", "b.jpg", "pic.gif", "upper_contrast", "80", "contrast", "pic.tga"}}),
  [](const testing::TestParamInfo<BatchCase>& p) { return std::string{p.param.name}; });

// Words that print far more than a picture does (names of 100,000 letters, said four
// times each), behind a slow picture: their text is held (spilled to a temporary file
// past its limit) or written as it comes when their turn has come, and the run gives
// the one-at-a-time bytes.
TEST(Jobs, WordsThatPrintALotGiveTheOneAtATimeBytes) {
  std::vector<std::string> words = {"rotate", "90", "contrast", "slow.jpg"};
  for (char c = 'a'; c < 'g'; ++c) {
    words.push_back(std::string(100000, c));
    if (c == 'c') words.push_back("a.jpg");
  }
  const auto folder = [](const TempDir& dir) {
    make_mixed_folder(dir);
    write_test_jpeg(dir.file("slow.jpg"), 3000, 2000, 3, banded_samples(3000, 2000, 3, 9));
  };
  TempDir one;
  folder(one);
  const RunResult sequential = run_pelmora(words, one.path().string());
  ASSERT_GT(sequential.out.size() + sequential.err.size(), std::size_t{2400000});
  for (const char* jobs : {"--jobs=2", "--jobs=3"}) {
    SCOPED_TRACE(jobs);
    TempDir many;
    folder(many);
    std::vector<std::string> with_jobs = words;
    with_jobs.insert(with_jobs.begin(), jobs);
    const RunResult parallel = run_pelmora(with_jobs, many.path().string());
    EXPECT_EQ(parallel.status, sequential.status);
    EXPECT_TRUE(parallel.out == sequential.out);
    EXPECT_TRUE(parallel.err == sequential.err);
    EXPECT_EQ(contents(many.path()), contents(one.path()));
  }
}

// A picture that writes what a later word reads, worked at once with many others:
// the later one always sees the earlier one's output.
TEST(JobsOrder, AWordReadingAnEarlierOutputWaitsForIt) {
  TempDir dir;
  make_mixed_folder(dir);
  std::vector<std::string> words{"--jobs=8", "big.jpg"};
  for (int i = 0; i < 6; ++i) words.push_back(i % 2 ? "a.jpg" : "b.jpg");
  words.push_back("45");
  words.push_back("big.j70");  // the smoothed big.jpg, read again
  const RunResult r = run_pelmora(words, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("reading image big.j70\nsmoothing image with 45 weight\nwriting JPEG big.j45\n"),
            std::string::npos);
  EXPECT_EQ(decode_jpeg_for_check(dir.file("big.j45")).width, 1200);
}

TEST(OutputDir, WritesEveryOutputThereUnderThePicturesName) {
  TempDir dir;
  make_mixed_folder(dir);
  fs::create_directories(dir.path() / "in" / "v1.2");
  fs::copy_file(dir.file("a.jpg"), dir.path() / "in" / "v1.2" / "photo.jpg");
  fs::create_directory(dir.path() / "out");
  const RunResult r = run_pelmora({"--output-dir=out", "postscript", "45", "in/v1.2/photo.jpg", "pic.gif"},
                                  dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Writing PS file out/photo.ps\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("writing JPEG out/photo.j45\n"), std::string::npos) << r.out;
  for (const char* f : {"photo.j45", "photo.ps", "pic.g45", "pic.ps"})
    EXPECT_TRUE(fs::exists(dir.path() / "out" / f)) << f;
  EXPECT_FALSE(fs::exists(dir.path() / "in" / "v1.2" / "photo.j45"));
}

TEST(OutputDir, TwoPicturesThatWouldMeetThereKeepTheFirst) {
  for (const char* jobs : {"--jobs=1", "--jobs=3"}) {
    TempDir dir;
    fs::create_directories(dir.path() / "a");
    fs::create_directories(dir.path() / "b");
    fs::create_directories(dir.path() / "out");
    write_test_jpeg(dir.file("a/x.jpg"), 20, 10, 3, banded_samples(20, 10, 3, 1));
    write_test_jpeg(dir.file("b/x.jpg"), 30, 10, 3, banded_samples(30, 10, 3, 2));
    const RunResult r = run_pelmora({jobs, "--output-dir=out", "a/x.jpg", "b/x.jpg", "a/x.jpg"},
                                    dir.path().string());
    EXPECT_EQ(r.status, 2) << jobs;
    EXPECT_EQ(r.err, "pelmora: b/x.jpg: not worked: its output out/x.j70 would replace that of a/x.jpg\n"
                     "pelmora: 1 of 3 picture words failed\n")
        << jobs;
    EXPECT_EQ(decode_jpeg_for_check(dir.file("out/x.j70")).width, 20) << jobs;
  }
}

TEST(OutputDir, ThatCannotBeUsedIsRefusedBeforeAnyPicture) {
  TempDir dir;
  make_mixed_folder(dir);
  for (const char* option : {"--output-dir=none", "--output-dir=a.jpg", "--output-dir="}) {
    const RunResult r = run_pelmora({option, "a.jpg"}, dir.path().string());
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_NE(r.err.find("pelmora: --output-dir="), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a.j70"));
}

TEST(Quiet, LeavesOnlyWarningsAndErrors) {
  TempDir dir;
  make_mixed_folder(dir);
  const RunResult r = run_pelmora({"--quiet", "a.jpg", "missing.jpg", "notes.txt", "pic.gif"}, dir.path().string());
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 2);
  // Every failed word has its one line on standard error, and nothing else is said.
  EXPECT_EQ(r.err,
            "pelmora: missing.jpg: can't open it (No such file or directory), and it is no option or weight\n"
            "pelmora: notes.txt: Not a JPEG file: starts with 0x68 0x65\n"
            "pelmora: 2 of 4 picture words failed\n");
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("pic.g70")).ok);
}

// Runs pelmora with standard error on a terminal of its own; returns what it showed there.
std::string run_on_a_terminal(const std::vector<std::string>& words, const std::string& cwd) {
  int master = -1;
  std::fflush(nullptr);
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);  // only standard error stays on the terminal
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<std::string> copies = words;
    std::string bin = PELMORA_BIN;
    std::vector<char*> argv{bin.data()};
    for (std::string& w : copies) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  std::string shown;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(master, buf, sizeof buf)) > 0) shown.append(buf, static_cast<std::size_t>(n));
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  return shown;
}

// The meter counts the words that name files (not the weight, not a name of no
// file), is on the line from the start and while each picture is worked, with or
// without --jobs, and is taken off the line for every text.
TEST(Progress, IsAMeterOnATerminalAndNothingElsewhere) {
  TempDir dir;
  make_mixed_folder(dir);
  const std::vector<std::string> words{"--progress", "45", "a.jpg", "box", "2", "b.jpg", "missing.jpg",
                                       "pic.gif"};
  const RunResult plain = run_pelmora(words, dir.path().string());
  EXPECT_EQ(plain.err.find("pelmora: 0 of"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.status, 2);
  for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> with_jobs = words;
    with_jobs.push_back(jobs);
    const std::string shown = run_on_a_terminal(with_jobs, dir.path().string());
    EXPECT_EQ(shown.rfind("\r\033[Kpelmora: 0 of 3 pictures,", 0), 0u) << shown;
    for (const char* meter : {"\r\033[Kpelmora: 1 of 3 pictures,", "\r\033[Kpelmora: 3 of 3 pictures,", " s left"})
      EXPECT_NE(shown.find(meter), std::string::npos) << meter << "\n" << shown;
    EXPECT_EQ(shown.find(" of 5 pictures"), std::string::npos) << shown;
    // Text never lands on the meter's line: the line is cleared before a word's text.
    EXPECT_NE(shown.find("\r\033[Kcan't open missing.jpg\r\npelmora: missing.jpg: "), std::string::npos)
        << shown;
    EXPECT_TRUE(shown.ends_with("\r\033[Kpelmora: 1 of 5 picture words failed\r\n")) << shown;
  }
}

TEST(LongOptions, HelpAndVersion) {
  TempDir dir;
  const RunResult help = run_pelmora({"--help"}, dir.path().string());
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("\npelmora <options> picture_file <more_pictures>\n", 0), 0u);
  EXPECT_NE(help.out.find("JPEG, GIF, BMP, Targa images supported\n"), std::string::npos);
  for (const char* option : {"--jobs=N", "--output-dir=DIR", "--quiet", "--progress", "--max-pixels=N", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  const RunResult version = run_pelmora({"a.jpg", "--version"}, dir.path().string());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("pelmora " PELMORA_VERSION "\nlibjpeg-turbo ", 0), 0u) << version.out;
  for (const char* library : {"\nlibspng 0.", "\nlibwebp 1.", "\nlibheif 1.", "\nlibtiff 4.", "\nlibjxl 0."})
    EXPECT_NE(version.out.find(library), std::string::npos) << library << " is not listed: " << version.out;
  EXPECT_EQ(version.out.find("reading image"), std::string::npos);
  // -h and -V are the short forms.
  const RunResult h = run_pelmora({"a.jpg", "-h"}, dir.path().string());
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.out, help.out);
  const RunResult v = run_pelmora({"-V"}, dir.path().string());
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, version.out);
}

// A misspelt long option, or --jobs followed by a number, refuses the whole run
// before any picture: nothing is printed on standard output and nothing is written,
// with --jobs as without.
struct RefusalCase {
  const char* name;
  std::vector<std::string> words;
  const char* error;  // standard error, whole
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refused, BeforeAnyPictureWithAHint) {
  const RefusalCase& c = GetParam();
  for (const bool jobs : {false, true}) {
    SCOPED_TRACE(jobs ? "--jobs=2" : "one at a time");
    TempDir dir;
    make_mixed_folder(dir);
    const auto before = contents(dir.path());
    std::vector<std::string> words = c.words;
    if (jobs) words.insert(words.begin(), "--jobs=2");
    const RunResult r = run_pelmora(words, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(contents(dir.path()), before);
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Refused, testing::Values(
    RefusalCase{"misspelt", {"--quiet", "--ouput-dir=out", "45", "./a.jpg"},
                "pelmora: --ouput-dir=out is not an option; did you mean --output-dir=DIR?\n"},
    RefusalCase{"after_the_pictures", {"a.jpg", "b.jpg", "--quite"},
                "pelmora: --quite is not an option; did you mean --quiet?\n"},
    RefusalCase{"beginning_of_one", {"--max=100", "a.jpg"},
                "pelmora: --max=100 is not an option; did you mean --max-pixels=N?\n"},
    RefusalCase{"none_near", {"--fast", "a.jpg"},
                "pelmora: --fast is not an option (pelmora --help lists them; a picture whose name"
                " begins with -- is written ./--fast, or after a word --)\n"},
    RefusalCase{"each_is_said", {"--fast", "a.jpg", "--jbos=2"},
                "pelmora: --fast is not an option (pelmora --help lists them; a picture whose name"
                " begins with -- is written ./--fast, or after a word --)\n"
                "pelmora: --jbos=2 is not an option; did you mean --jobs=N?\n"},
    RefusalCase{"a_value_it_takes_none_of", {"--quiet=yes", "a.jpg"},
                "pelmora: --quiet=yes: --quiet takes no value\n"},
    RefusalCase{"jobs_then_a_number", {"--jobs", "4", "--quiet", "./b.jpg"},
                "pelmora: --jobs 4: write --jobs=4 to work 4 pictures at once; a weight after"
                " --jobs is written --jobs -- 4, or before --jobs\n"}),
  [](const testing::TestParamInfo<RefusalCase>& p) { return std::string{p.param.name}; });

// After a word --, every word is an ordinary word: "--jobs -- 4" is every core and
// the weight 4, and a picture may be named like a long option.
TEST(LongOptions, ADoubleDashEndsThem) {
  TempDir dir;
  make_mixed_folder(dir);
  fs::copy_file(dir.file("b.jpg"), dir.file("--quiet"));
  const RunResult r = run_pelmora({"--jobs", "--", "4", "a.jpg", "--quiet"}, dir.path().string());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("search for --quiet\n"), std::string::npos) << r.out;
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("a.j04")).ok);
  EXPECT_TRUE(decode_jpeg_for_check(dir.file("--qui04")).ok);
}

// --posix-status: 0 when every word did its job, 2 for a failed word or a refused
// run; help is 0 either way.
TEST(LongOptions, PosixStatus) {
  TempDir dir;
  make_mixed_folder(dir);
  struct Case {
    std::vector<std::string> words;
    int plain, posix;
  };
  const Case cases[] = {
      {{"45", "a.jpg", "pic.gif"}, 1, 0},
      {{"a.jpg", "notes.txt"}, 2, 2},
      {{"--fast", "a.jpg"}, 2, 2},
      {{"--help"}, 0, 0},
  };
  for (const Case& c : cases)
    for (const char* jobs : {"--jobs=1", "--jobs=2"}) {
      std::vector<std::string> words = c.words;
      words.insert(words.begin(), jobs);
      EXPECT_EQ(run_pelmora(words, dir.path().string()).status, c.plain) << words[1];
      words.insert(words.begin(), "--posix-status");
      EXPECT_EQ(run_pelmora(words, dir.path().string()).status, c.posix) << words[2];
    }
}

TEST(LongOptions, BadValuesRefuseTheRun) {
  TempDir dir;
  make_mixed_folder(dir);
  for (const char* option : {"--jobs=0", "--jobs=many", "--jobs=", "--jobs=99999", "--output-dir=",
                             "--max-pixels=0", "--max-pixels=-5", "--max-pixels=1e9"}) {
    const RunResult r = run_pelmora({option, "a.jpg"}, dir.path().string());
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "") << option;
  }
}

// A worker that dies (here by the signal of a file grown past its limit, which no
// process can clean up after) costs its word only: the word fails with a line that
// says so, its half-written output is removed, and the other pictures are worked.
TEST(Jobs, AWorkerThatDiesFailsItsWordOnly) {
  TempDir dir;
  write_test_jpeg(dir.file("a.jpg"), 40, 30, 3, banded_samples(40, 30, 3, 1));
  write_test_jpeg(dir.file("big.jpg"), 1200, 900, 3, banded_samples(1200, 900, 3, 4));
  write_test_jpeg(dir.file("b.jpg"), 40, 30, 3, banded_samples(40, 30, 3, 2));
  RunSurroundings limited;
  limited.file_size_limit = 30000;
  limited.file_size_signal = true;
  const RunResult r = run_pelmora({"--jobs=2", "a.jpg", "big.jpg", "b.jpg"}, dir.path().string(), limited);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("pelmora: big.jpg: its worker ended by signal " + std::to_string(SIGXFSZ) + "\n"),
            std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("pelmora: 1 of 3 picture words failed\n")) << r.err;
  EXPECT_TRUE(file_exists(dir.file("a.j70")));
  EXPECT_TRUE(file_exists(dir.file("b.j70")));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.j70", "a.jpg", "b.j70", "b.jpg", "big.jpg"}));
}

// Words wait behind others in the workers' pipes while many follow. When a worker
// dies, the word waiting behind its word is worked by another worker, with the
// settings in force at it (here the box before the option that follows it), and
// every other word's files are those of a run without the dying picture.
TEST(Jobs, AWordWaitingBehindADyingWorkersWordIsWorkedElsewhere) {
  const auto make = [](const TempDir& dir, bool with_big) {
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg", "f.jpg"})
      write_test_jpeg(dir.file(name), 40, 30, 3, banded_samples(40, 30, 3, name[0]));
    if (with_big) write_test_jpeg(dir.file("big.jpg"), 1200, 900, 3, banded_samples(1200, 900, 3, 4));
  };
  TempDir alone;
  make(alone, false);
  const RunResult sequential =
      run_pelmora({"a.jpg", "b.jpg", "c.jpg", "box", "5", "d.jpg", "e.jpg", "f.jpg"}, alone.path().string());
  ASSERT_EQ(sequential.status, 1);
  TempDir dir;
  make(dir, true);
  RunSurroundings limited;
  limited.file_size_limit = 30000;
  limited.file_size_signal = true;
  const RunResult r = run_pelmora(
      {"--jobs=2", "big.jpg", "a.jpg", "b.jpg", "c.jpg", "box", "5", "d.jpg", "e.jpg", "f.jpg"},
      dir.path().string(), limited);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("pelmora: big.jpg: its worker ended by signal " + std::to_string(SIGXFSZ) + "\n"),
            std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("pelmora: 1 of 7 picture words failed\n")) << r.err;
  std::map<std::string, std::vector<std::uint8_t>> files = contents(dir.path());
  files.erase("big.jpg");
  EXPECT_EQ(files, contents(alone.path()));
}

// Every long option of --help has its entry in the built man page, which carries
// the version.
TEST(LongOptions, TheManPageDocumentsEveryOne) {
  TempDir dir;
  const RunResult help = run_pelmora({"--help"}, dir.path().string());
  const std::string man_page = (fs::path{PELMORA_BIN}.parent_path() / "pelmora.1").string();
  const std::vector<std::uint8_t> bytes = read_file_bytes(man_page);
  const std::string man{bytes.begin(), bytes.end()};
  EXPECT_NE(man.find("\"pelmora " PELMORA_VERSION "\""), std::string::npos);
  for (const char* section : {".SH LONG OPTIONS", ".SH EXAMPLES", ".SH SEE ALSO"})
    EXPECT_NE(man.find(section), std::string::npos) << section;
  std::vector<std::string> names;
  for (std::size_t at = help.out.find("\n  --"); at != std::string::npos; at = help.out.find("\n  --", at + 1)) {
    const std::size_t start = at + 3;
    const std::string name = help.out.substr(start, help.out.find_first_of(" =\n", start) - start);
    std::string in_roff;  // "--jobs" is written \-\-jobs
    for (char c : name) in_roff += c == '-' ? std::string{"\\-"} : std::string{c};
    const bool entry = man.find("\n.B " + in_roff) != std::string::npos ||
                       man.find("\n.BR " + in_roff) != std::string::npos ||
                       man.find("\n.BI " + in_roff) != std::string::npos;
    EXPECT_TRUE(entry) << name << " has no entry of its own";
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"--help", "--version", "--jobs", "--output-dir", "--output-name",
                                             "--quiet", "--progress", "--posix-status", "--max-pixels", "--auto-orient",
                                             "--keep-metadata"}));
}

}  // namespace
