/*
 * These tests drive OutputFile against real folders. open creates a temporary file beside the
 * target, write fills it through a buffer, and only commit puts it under the target's name;
 * discard or the destructor drops it. Later tests fork child processes, to end a writer by a
 * signal in mid-write and to set up live, dead and lock-holding owners of leftover temporaries.
 */
#include "io/output_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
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

// A directory is listed in no fixed order, so the names are sorted to let tests compare them with
// exact lists.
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
  // The target still holds the old bytes although much of the new data has been written, so a
  // reader never meets a half-written picture under this name.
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
    // The inner block makes the destructor run before the checks below look at the folder.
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
  // errno is read straight after open, before another call can change it. A missing folder gives
  // ENOENT, and a folder given as the target gives EISDIR.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(out.open(dir.path().c_str()));
  EXPECT_EQ(errno, EISDIR);
}

TEST(OutputFile, FullDeviceFailsAtTheCommit) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile out;
  ASSERT_TRUE(out.open("/dev/full"));
  // One byte fits in the buffer, so the device's refusal shows only when commit flushes it.
  out.write("x", 1);
  EXPECT_FALSE(out.commit());
  EXPECT_STREQ(out.reason(), "No space left on device");
  // A device must be written in place; it may be neither replaced by a temporary nor removed after
  // the failure.
  EXPECT_TRUE(fs::exists("/dev/full"));
}

TEST(OutputFile, WritesThroughALinkChain) {
  TempDir dir;
  fs::create_directory(dir.path() / "a");
  fs::create_directory(dir.path() / "b");
  fs::create_symlink("../b/target", dir.path() / "a" / "hop");
  fs::create_symlink("a/hop", dir.path() / "out");
  // Each relative link is resolved from the folder that holds it: out leads to a/hop, and
  // ../b/target is then joined to a. The "a/.." stays in the result.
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
      // The handlers are installed in the child only, so the test program keeps its own.
      install_signal_handlers();
      OutputFile out;
      // _exit skips destructors. If the signal didn't end the child it would leave with 11, and
      // the WIFSIGNALED check would fail.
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

// A process that stays until it is ended: named `name`, and holding the writer's lock
// on `locked` when that is given.
class Bystander {
 public:
  // The child reports through the pipe only once its name is set and its lock is held, so the
  // constructor returns when both are in place.
  explicit Bystander(const char* name, const std::string& locked = "") {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_NAME, name);
      if (!locked.empty()) {
        // The descriptor stays open on purpose: the lock lasts until the child is killed.
        const int fd = ::open(locked.c_str(), O_WRONLY);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(1);
      }
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    // The parent has closed its own write end, so a child that exits early makes read return 0
    // instead of blocking.
    ready_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~Bystander() {
    // kill with -1 would signal every process it is allowed to reach, so a failed pipe or fork
    // must stop here.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  // A copy would kill and wait for the same pid a second time.
  Bystander(const Bystander&) = delete;
  Bystander& operator=(const Bystander&) = delete;
  int pid() const { return pid_; }
  bool ready() const { return ready_; }

 private:
  int pid_ = -1;
  bool ready_ = false;
};

int pid_of_a_process_that_ended() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  // The child has been waited for, so its pid no longer exists; an unreaped child would still look
  // alive to kill.
  return pid;
}

// Writing an output removes what writers that are gone left of it, and nothing else.
TEST(OutputFile, TemporariesOfWritersThatAreGoneAreRemoved) {
  TempDir dir;
  const std::string dead = std::to_string(pid_of_a_process_that_ended());
  const auto temporary = [&](const std::string& name) { return dir.write(name, {'p', 'a', 'r', 't'}); };
  temporary(".out.j70.pelmora-" + dead + "-0");
  temporary(".out.j70.pelmora-" + dead + "-17");
  // This process is alive but has another name, as when a dead writer's pid has been reused, so
  // its file is to go.
  const Bystander stranger{"sleeper"};
  temporary(".out.j70.pelmora-" + std::to_string(stranger.pid()) + "-0");
  const Bystander pelmora{"pelmora"};
  const std::string of_pelmora = ".out.j70.pelmora-" + std::to_string(pelmora.pid()) + "-0";
  temporary(of_pelmora);
  const std::string locked_name = ".out.j70.pelmora-" + dead + "-5";  // a writer of another PID namespace
  // temporary runs first and returns the path, so the file exists when the child locks it. The
  // lock alone keeps it, as its pid is dead.
  const Bystander locker{"sleeper", temporary(locked_name)};
  const std::string of_this_process = ".out.j70.pelmora-" + std::to_string(::getpid()) + "-900";
  temporary(of_this_process);
  const std::string other_output = ".other.j70.pelmora-" + dead + "-0";
  temporary(other_output);
  // The trailing x means the name doesn't end in a plain number, so it isn't taken for a
  // temporary.
  const std::string not_a_temporary = ".out.j70.pelmora-" + dead + "-0x";
  temporary(not_a_temporary);
  ASSERT_TRUE(stranger.ready() && pelmora.ready() && locker.ready());

  OutputFile out;
  ASSERT_TRUE(out.open(dir.file("out.j70").c_str()));
  ASSERT_TRUE(out.write("new", 3));
  ASSERT_TRUE(out.commit());
  // Three files are missing from this list: the dead writer's -0 and -17, and the stranger's.
  std::vector<std::string> kept{"out.j70", of_pelmora, locked_name, of_this_process, other_output,
                                not_a_temporary};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(dir.path()), kept);
}

}  // namespace
