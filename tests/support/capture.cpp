/*
 * Captures output in two ways, both through scratch files read back at the end. StreamCapture
 * points a descriptor of the test process itself at such a file until text() puts the old one
 * back. run_pelmora forks, sets up descriptors and limits in the child and replaces it with the
 * program, then reaps it and reads its two files. start_pelmora and wait_for_pelmora split that
 * into two steps and keep no output.
 */
#include "tests/support/capture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The writers share this descriptor's file offset through dup or fork, so it stands after their
// last byte and must be rewound. A read error ends the loop like the end of the file.
std::string slurp_fd(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t got;
  while ((got = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
  return text;
}

// An unnamed scratch file in the system's temporary folder.
int scratch_fd() {
  // mkstemp overwrites the six X's in place, so the name has to be a writable string.
  std::string name = (std::filesystem::temp_directory_path() / "pelmora-capture-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name.c_str());
  // With its name removed, the file lasts until the last descriptor on it is closed, so a crashed
  // test leaves nothing behind.
  return fd;
}

}  // namespace

StreamCapture::StreamCapture(int fd) : fd_(fd) {
  // Text buffered before the capture belongs to the old target; unflushed, it would land in the
  // scratch file.
  std::fflush(fd == 1 ? stdout : stderr);
  file_ = scratch_fd();
  saved_ = ::dup(fd_);
  ::dup2(file_, fd_);
}

std::string StreamCapture::text() {
  if (!done_) {
    // Text still in the stdio buffer must reach the scratch file before the descriptor is pointed
    // back.
    std::fflush(fd_ == 1 ? stdout : stderr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    text_ = slurp_fd(file_);
    ::close(file_);
    done_ = true;
  }
  return text_;
}

// Puts the stream back even when the test never asked for the text; after an earlier text() this
// does nothing more.
StreamCapture::~StreamCapture() { text(); }

namespace {

// Runs in the forked child and must not return into the test's code. Status 126 means the folder
// could not be entered, 127 that the program could not be started.
[[noreturn]] void exec_pelmora(const std::vector<std::string>& words, const std::string& cwd) {
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  std::vector<char*> argv;
  std::string bin = PELMORA_BIN;
  argv.push_back(bin.data());
  // execv takes pointers to non-const characters, so argv points into these copies, which must
  // outlive the call.
  std::vector<std::string> copies = words;
  for (std::string& w : copies) argv.push_back(w.data());
  argv.push_back(nullptr);
  ::execv(bin.c_str(), argv.data());
  ::_exit(127);
}

// Reaps the child, after which its pid may be reused. wait4 reports the memory of this one child,
// not of all children so far. A run killed by signal 9 gives status -1 and signal 9.
RunResult collect(int pid) {
  int wstatus = 0;
  struct rusage usage {};
  ::wait4(pid, &wstatus, 0, &usage);
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  result.peak_kib = usage.ru_maxrss;
  return result;
}

}  // namespace

namespace {

// The address space the built program takes just to start, beyond the 7 MiB a build
// without the format libraries takes: those libraries (and the codecs they bring)
// are mapped at start-up. The limits of the tests are written for the program's own
// needs, so this is added to each. Found once, by halving, with --version.
long startup_address_space_beyond_the_plain_program() {
  static const long extra = [] {
    long lo = 1, hi = 512;  // MiB
    // Keeps lo as a limit taken to be too small and hi as one taken to suffice; the starting 1 and
    // 512 are not tried themselves. If 256 works, 128 is next; if not, 384.
    while (hi - lo > 1) {
      const long mid = (lo + hi) / 2;
      const pid_t pid = ::fork();
      if (pid == 0) {
        const struct rlimit limit {static_cast<rlim_t>(mid) << 20, static_cast<rlim_t>(mid) << 20};
        ::setrlimit(RLIMIT_AS, &limit);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(PELMORA_BIN, PELMORA_BIN, "--version", static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? hi : lo) = mid;
    }
    // Whole MiB turned into bytes: hi at 40 gives 33 << 20, which is 34603008.
    return hi > 7 ? (hi - 7) << 20 : 0L;
  }();
  return extra;
}

}  // namespace

RunResult run_pelmora(const std::vector<std::string>& words, const std::string& cwd,
                      const RunSurroundings& surroundings) {
  // A negative limit stays -1, meaning none, and spares the measuring runs.
  const long address_space = surroundings.address_space_limit < 0
                                 ? -1
                                 : surroundings.address_space_limit +
                                       startup_address_space_beyond_the_plain_program();
  const int out = scratch_fd();
  const int err = scratch_fd();
  int broken[2] = {-1, -1};
  if (surroundings.stdout_pipe_closed) {
    if (::pipe(broken) != 0) throw std::runtime_error("pipe failed");
    ::close(broken[0]);  // nobody reads: every write to the pipe fails
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    // Replaces the scratch file set on descriptor 1 above, so result.out stays empty in such a
    // run.
    if (surroundings.stdout_pipe_closed) ::dup2(broken[1], 1);
    // Limits and an ignored signal both survive execv. With SIGXFSZ ignored, a write past the
    // limit fails with an error instead of ending the process.
    if (surroundings.file_size_limit >= 0) {
      ::signal(SIGXFSZ, surroundings.file_size_signal ? SIG_DFL : SIG_IGN);
      const struct rlimit limit {static_cast<rlim_t>(surroundings.file_size_limit),
                                 static_cast<rlim_t>(surroundings.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (address_space >= 0) {
      const struct rlimit limit {static_cast<rlim_t>(address_space), static_cast<rlim_t>(address_space)};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    if (surroundings.no_new_processes) {
      // The group goes first: once the user is no longer root, setgid would be refused.
      if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
      const struct rlimit none {0, 0};
      ::setrlimit(RLIMIT_NPROC, &none);
    }
    // Both descriptors then share one file offset, so their texts stand in the order written, all
    // in result.out.
    if (surroundings.merge_stderr) ::dup2(out, 2);
    if (surroundings.close_stdout) ::close(1);
    if (surroundings.close_stderr) ::close(2);
    // Drops the child's spare copies of the scratch files and the pipe. An inherited_fd of -1
    // matches no descriptor, so nothing is spared.
    for (int fd = 3; fd < 64; ++fd)
      if (fd != surroundings.inherited_fd) ::close(fd);
    if (surroundings.timeout_seconds > 0) ::setpgid(0, 0);  // the run and its workers, as one group
    exec_pelmora(words, cwd);
  }
  if (surroundings.stdout_pipe_closed) ::close(broken[1]);
  bool timed_out = false;
  if (surroundings.timeout_seconds > 0) {
    ::setpgid(pid, pid);  // also here, so that the group exists whichever runs first
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(surroundings.timeout_seconds);
    // While the child runs, waitid succeeds and leaves si_pid at 0.
    const auto running = [pid] {  // without reaping it: its number stays the group's
      siginfo_t info{};
      return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
             info.si_pid == 0;
    };
    while (running() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Asks again instead of looking at the clock, so a child that ended during the last sleep does
    // not count as timed out. The kill has to come before collect, which gives the pid up.
    timed_out = running();
    ::kill(-pid, SIGKILL);  // the run if it hangs, and any worker left behind
  }
  RunResult result = collect(pid);
  result.timed_out = timed_out;
  result.out = slurp_fd(out);
  result.err = slurp_fd(err);
  ::close(out);
  ::close(err);
  return result;
}

// The caller owes the returned pid one wait_for_pelmora, which reaps the process.
int start_pelmora(const std::vector<std::string>& words, const std::string& cwd) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null_fd, fd);
    for (int fd = 3; fd < 64; ++fd) ::close(fd);
    exec_pelmora(words, cwd);
  }
  return pid;
}

// Fills in status, signal and peak memory; out and err stay empty.
RunResult wait_for_pelmora(int pid) { return collect(pid); }
