#include "io/output_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/cleanup.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes8 = std::vector<std::uint8_t>;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OutputFile, AppearsOnlyWhenCommitted) {
  TempDir dir;
  const std::string name = dir.write("out.j70", {'o', 'l', 'd'});
  OutputFile out;
  ASSERT_TRUE(out.open(name.c_str()));
  const std::string big(200000, 'x');  // more than the buffer: some of it is on disk already
  ASSERT_TRUE(out.write(big.data(), big.size()));
  EXPECT_EQ(read_file_bytes(name), (Bytes8{'o', 'l', 'd'}));
  EXPECT_EQ(names_in(dir.path()).size(), 2u);  // the output and its temporary file beside it
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read_file_bytes(name).size(), big.size());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.j70"});
}

TEST(OutputFile, DiscardedOrAbandonedLeavesTheOldFile) {
  TempDir dir;
  const std::string name = dir.write("out.j70", {'o', 'l', 'd'});
  {
    OutputFile out;
    ASSERT_TRUE(out.open(name.c_str()));
    out.write("new", 3);
    out.discard();
  }
  {
    OutputFile out;  // dropped without a commit
    ASSERT_TRUE(out.open(name.c_str()));
    out.write("new", 3);
  }
  EXPECT_EQ(read_file_bytes(name), (Bytes8{'o', 'l', 'd'}));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.j70"});
}

TEST(OutputFile, CannotBeCreatedWhereThereIsNoFolder) {
  TempDir dir;
  OutputFile out;
  EXPECT_FALSE(out.open(dir.file("none/out.j70").c_str()));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(out.open(dir.path().c_str()));
  EXPECT_EQ(errno, EISDIR);
}

TEST(OutputFile, FullDeviceFailsAtTheCommit) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile out;
  ASSERT_TRUE(out.open("/dev/full"));
  out.write("x", 1);
  EXPECT_FALSE(out.commit());
  EXPECT_STREQ(out.reason(), "No space left on device");
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(OutputFile, WritesThroughALinkChain) {
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  fs::create_directory(dir.path() / "b");
  fs::create_symlink("../b/target", dir.path() / "a" / "hop");
  fs::create_symlink("a/hop", dir.path() / "out");
  EXPECT_EQ(follow_links(dir.file("out")), dir.file("a/../b/target"));
  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("out").c_str()));
  out.write("new", 3);
  ASSERT_TRUE(out.commit());
  EXPECT_EQ(read_file_bytes(dir.file("b/target")), (Bytes8{'n', 'e', 'w'}));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "out"));
  EXPECT_EQ(names_in(dir.path() / "b"), std::vector<std::string>{"target"});
}

// A signal while the output is being written removes the temporary file, and the
// program still ends by that signal.
TEST(OutputFile, SignalRemovesTheFileInProgress) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    TempDir dir;
    const std::string name = dir.file("out.j70");
    const pid_t pid = ::fork();
    if (pid == 0) {
      install_signal_handlers();
      OutputFile out;
      if (!out.open(name.c_str())) ::_exit(10);
      out.write(std::string(100000, 'x').data(), 100000);
      ::raise(signal_number);
      ::_exit(11);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << signal_number;
    EXPECT_TRUE(names_in(dir.path()).empty()) << signal_number;
  }
}

}  // namespace
