// Pictures that can be read only once, front to back: a FIFO, and a pipe named as
// /dev/fd/N (what a shell's process substitution passes). Each picture is opened
// once and read like a regular file, by one process or by batch workers, and a
// regular file reads exactly as before.
#include <gtest/gtest.h>

#include <ostream>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/byte_source.h"
#include "base/guards.h"
#include "tests/support/bmp_builder.h"
#include "tests/support/bytes.h"
#include "tests/support/capture.h"
#include "tests/support/gif_builder.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/targa_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A run that hangs fails its test after this long instead of stalling the suite.
constexpr int run_timeout_seconds = 60;

std::uint32_t next_noise(std::uint32_t& seed) {
  seed = seed * 1664525u + 1013904223u;
  return seed >> 24;
}

// Each kind's picture, larger than a pipe holds (64 KiB), so that a reader that
// opened or read the stream a second time would lose bytes or wait for ever.
struct Kind {
  const char* suffix;
  std::vector<std::uint8_t> bytes;
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.suffix; }

std::vector<std::uint8_t> jpeg_bytes(int w, int h) {
  TempDir dir;
  const std::string path = dir.file("p.jpg");
  write_test_jpeg(path, w, h, 3, banded_samples(w, h, 3, 11), 98);
  return read_file_bytes(path);
}

std::vector<std::uint8_t> gif_bytes(int w, int h) {
  std::vector<gif::Rgb> palette;
  for (unsigned i = 0; i < 256; ++i)
    palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7)});
  std::vector<unsigned> pixels(static_cast<std::size_t>(w) * h);
  std::uint32_t seed = 3;
  for (unsigned& p : pixels) p = next_noise(seed);
  return gif::picture(w, h, pixels, palette).bytes();
}

std::vector<std::uint8_t> bmp_24_bytes(int w, int h) {
  BmpPicture p;
  p.width = w;
  p.height = h;
  std::uint32_t seed = 5;
  for (int y = 0; y < h; ++y) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
    for (std::uint8_t& v : row) v = static_cast<std::uint8_t>(next_noise(seed));
    p.rows.push_back(row);
  }
  return bmp_bytes(p).vec();
}

std::vector<std::uint8_t> targa_24_bytes(int w, int h) {
  TargaHeader header;
  header.width = static_cast<unsigned>(w);
  header.height = static_cast<unsigned>(h);
  Bytes b = targa_header(header);
  std::uint32_t seed = 9;
  for (int i = 0; i < w * h * 3; ++i) b.u8(next_noise(seed));
  return b.vec();
}

// A Targa with an identification field (.vda, another Targa name, so that its outputs
// differ from the .tga picture's): its first byte sends it to the JPEG path
// unless its header, peeked, says Targa (a pipe's end cannot be looked at).
std::vector<std::uint8_t> targa_with_id_bytes(int w, int h) {
  std::vector<std::uint8_t> bytes = targa_24_bytes(w, h);
  bytes[0] = 7;
  const std::vector<std::uint8_t> id = {'p', 'e', 'l', 'm', 'o', 'r', 'a'};
  bytes.insert(bytes.begin() + 18, id.begin(), id.end());
  return bytes;
}

const std::vector<Kind>& every_kind() {
  static const std::vector<Kind> kinds{{".jpg", jpeg_bytes(400, 300)},
                                       {".gif", gif_bytes(300, 300)},
                                       {".bmp", bmp_24_bytes(200, 150)},
                                       {".tga", targa_24_bytes(200, 150)},
                                       {".vda", targa_with_id_bytes(200, 150)}};
  return kinds;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the bytes into a FIFO once a reader has opened it, once, and then closes
// it: a second open of the FIFO finds no writer. Waits at most a while for the
// reader, so a reader that never comes cannot hang the test.
class FifoWriter {
 public:
  FifoWriter(std::string path, std::vector<std::uint8_t> bytes)
      : thread_{[path = std::move(path), bytes = std::move(bytes), this] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(run_timeout_seconds);
          int fd;
          while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0 && errno == ENXIO &&
                 std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
          if (fd < 0) return;
          ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          written_ = write_all(fd, bytes);
          ::close(fd);
        }} {}
  ~FifoWriter() { join(); }
  // True once every byte went into the FIFO.
  bool join() {
    if (thread_.joinable()) thread_.join();
    return written_;
  }

 private:
  bool written_ = false;
  std::thread thread_;
};

// A pipe written by a thread of the test. Its read end is what a process
// substitution hands over: "/dev/fd/N", inherited by the run; the write end is not
// inherited, so the run sees the end of the picture when the thread closes it.
class PipeFeed {
 public:
  explicit PipeFeed(std::vector<std::uint8_t> bytes) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    read_end_ = ends[0];
    ::fcntl(read_end_, F_SETFD, 0);
    thread_ = std::thread{[fd = ends[1], bytes = std::move(bytes)] {
      write_all(fd, bytes);
      ::close(fd);
    }};
  }
  ~PipeFeed() {
    ::close(read_end_);  // a reader that stopped early lets the writer see EPIPE
    if (thread_.joinable()) thread_.join();
  }
  int fd() const { return read_end_; }
  std::string name() const { return "/dev/fd/" + std::to_string(read_end_); }

 private:
  int read_end_ = -1;
  std::thread thread_;
};

// A writer whose reader went away gets EPIPE, not a signal that ends the tests.
class PictureStreams : public testing::Test {
 protected:
  void SetUp() override { old_pipe_action_ = ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { ::signal(SIGPIPE, old_pipe_action_); }

  RunResult run(const std::vector<std::string>& words, int inherited_fd = -1) {
    RunSurroundings s;
    s.timeout_seconds = run_timeout_seconds;
    s.inherited_fd = inherited_fd;
    RunResult r = run_pelmora(words, dir.path().string(), s);
    EXPECT_FALSE(r.timed_out) << "the run hung";
    return r;
  }
  std::string make_fifo(const std::string& name) {
    const std::string path = dir.file(name);
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    return path;
  }
  static std::string text_of(const std::string& path) {
    const std::vector<std::uint8_t> bytes = read_file_bytes(path);
    return {bytes.begin(), bytes.end()};
  }
  static std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    return text;
  }

  TempDir dir;
  sighandler_t old_pipe_action_ = SIG_DFL;
};

class EveryKind : public PictureStreams, public testing::WithParamInterface<Kind> {};

// The FIFO's run says and writes what the regular file's run does, and the FIFO is
// opened once (its writer gives up after one reader).
TEST_P(EveryKind, FromAFifoAsFromAFile) {
  const Kind& kind = GetParam();
  const std::string file_word = std::string{"pic_regular"} + kind.suffix;
  const std::string fifo_word = std::string{"pic_fifo"} + kind.suffix;
  dir.write(file_word, kind.bytes);
  const RunResult from_file = run({"postscript", file_word});
  ASSERT_EQ(from_file.status, 1) << from_file.out << from_file.err;

  FifoWriter writer{make_fifo(fifo_word), kind.bytes};
  const RunResult from_fifo = run({"postscript", fifo_word});
  EXPECT_TRUE(writer.join());
  EXPECT_EQ(from_fifo.status, 1) << from_fifo.out << from_fifo.err;
  EXPECT_EQ(from_fifo.err, "");
  EXPECT_EQ(from_fifo.out, replaced(from_file.out, "pic_regular", "pic_fifo"));
  const std::string jpeg_suffix = std::string{kind.suffix}.substr(0, 2) + "70";
  const std::vector<std::uint8_t> jpeg = read_file_bytes(dir.file("pic_fifo" + jpeg_suffix));
  EXPECT_FALSE(jpeg.empty());
  EXPECT_TRUE(jpeg == read_file_bytes(dir.file("pic_regular" + jpeg_suffix)));
  const std::string page = text_of(dir.file("pic_fifo.ps"));
  EXPECT_FALSE(page.empty());
  // The page's title names the picture.
  EXPECT_TRUE(page == replaced(text_of(dir.file("pic_regular.ps")), "pic_regular", "pic_fifo"));
}

// A pipe given as /dev/fd/N, read by its first byte for the kind and then by the
// reader, gives the regular file's outputs.
TEST_P(EveryKind, FromAPipeAsFromAFile) {
  const Kind& kind = GetParam();
  const std::string file_word = std::string{"file"} + kind.suffix;
  dir.write(file_word, kind.bytes);
  fs::create_directory(dir.path() / "from_file");
  fs::create_directory(dir.path() / "from_pipe");
  ASSERT_EQ(run({"--output-dir=from_file", file_word}).status, 1);

  PipeFeed feed{kind.bytes};
  const RunResult r = run({"--output-dir=from_pipe", feed.name()}, feed.fd());
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const fs::directory_iterator from_file{dir.path() / "from_file"};
  const fs::directory_iterator from_pipe{dir.path() / "from_pipe"};
  ASSERT_NE(from_file, fs::directory_iterator{});
  ASSERT_NE(from_pipe, fs::directory_iterator{}) << "no output from the pipe";
  const std::vector<std::uint8_t> jpeg = read_file_bytes(from_pipe->path().string());
  EXPECT_FALSE(jpeg.empty());
  EXPECT_TRUE(jpeg == read_file_bytes(from_file->path().string()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind, testing::ValuesIn(every_kind()),
                         [](const testing::TestParamInfo<Kind>& info) {
                           return std::string{info.param.suffix + 1};
                         });

// Under --jobs, FIFOs among regular files: every word is worked and the outputs are
// those of one sequential run. The small GIF fits in the FIFO at once, so its writer
// is gone before the picture is read: a second open of it would wait for ever.
TEST_F(PictureStreams, FifosAmongFilesUnderJobs) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pictures;
  for (const Kind& kind : every_kind()) pictures.emplace_back(std::string{"pic"} + kind.suffix, kind.bytes);
  pictures.emplace_back("small.gif", gif_bytes(16, 12));
  std::vector<std::string> words{"--jobs=4"};
  std::vector<std::unique_ptr<FifoWriter>> writers;
  for (const auto& [name, bytes] : pictures) {
    dir.write("file_" + name, bytes);
    writers.push_back(std::make_unique<FifoWriter>(make_fifo("fifo_" + name), bytes));
    words.push_back("fifo_" + name);
    words.push_back("file_" + name);
  }
  const RunResult r = run(words);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  for (auto& writer : writers) EXPECT_TRUE(writer->join());
  for (const auto& picture : pictures) {
    const std::string out = picture.first.substr(0, picture.first.size() - 2) + "70";
    const std::vector<std::uint8_t> jpeg = read_file_bytes(dir.file("fifo_" + out));
    EXPECT_FALSE(jpeg.empty()) << out;
    EXPECT_TRUE(jpeg == read_file_bytes(dir.file("file_" + out))) << out;
  }
}

// ---- Looking at a file's first bytes without taking them -----------------------

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// A peek after `taken` bytes of a file of `size`: how many bytes it finds ready, and
// that they are the file's next bytes, which the following reads still get. The
// block of a ByteSource is 64 KiB, so the larger cases look across its end.
TEST(ByteSourcePeek, ShowsTheNextBytesWithoutTakingThem) {
  struct Case {
    std::size_t size, taken, peeked, ready;
  };
  for (const Case& c : {Case{100, 0, 32, 32}, Case{3, 0, 32, 3}, Case{0, 0, 1, 0}, Case{100, 90, 32, 10},
                        Case{70000, 65530, 32, 32}, Case{65536 + 5, 65536, 32, 5},
                        Case{200000, 1000, 1 << 17, 1 << 16}}) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " taken " << c.taken << " peeked " << c.peeked);
    const std::vector<std::uint8_t> content = counting_bytes(c.size);
    TempFile file{content};
    FileHandle f{std::fopen(file.path(), "rb")};
    ByteSource bytes{f.get()};
    std::vector<std::uint8_t> taken(c.taken);
    ASSERT_EQ(bytes.read_up_to(taken.data(), taken.size()), c.taken);
    ASSERT_EQ(bytes.peek(c.peeked), c.ready);
    ASSERT_GE(bytes.in_hand_count(), c.ready);
    EXPECT_TRUE(std::equal(bytes.in_hand(), bytes.in_hand() + c.ready, content.begin() + c.taken));
    std::vector<std::uint8_t> rest(c.size + 1);
    rest.resize(bytes.read_up_to(rest.data(), rest.size()));
    EXPECT_EQ(rest, std::vector<std::uint8_t>(content.begin() + c.taken, content.end()));
  }
}

}  // namespace
