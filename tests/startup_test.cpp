#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/startup.h"

namespace {

// 0 when descriptor fd is /dev/null.
int is_dev_null(int fd) {
  struct stat a {};
  struct stat b {};
  if (::fstat(fd, &a) != 0 || ::stat("/dev/null", &b) != 0) return 1;
  return S_ISCHR(a.st_mode) && a.st_rdev == b.st_rdev ? 0 : 1;
}

// In a child of its own, with the given descriptors closed: afterwards each of them
// is /dev/null, and the next file opened does not take one of their numbers.
TEST(EnsureStandardStreams, OpensDevNullOnEveryClosedOne) {
  for (const std::vector<int>& closed : std::vector<std::vector<int>>{{0}, {1}, {2}, {1, 2}, {0, 1, 2}}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      for (int fd : closed) ::close(fd);
      if (!ensure_standard_streams()) ::_exit(10);
      for (int fd : closed)
        if (is_dev_null(fd) != 0) ::_exit(11);
      const int next = ::open("/dev/null", O_RDONLY);
      ::_exit(next > 2 ? 0 : 12);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "closed " << closed.size();
  }
}

}  // namespace
