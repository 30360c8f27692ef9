// Captures what the code under test prints on standard output or standard error.
#pragma once

#include <string>
#include <vector>

class StreamCapture {
 public:
  explicit StreamCapture(int fd);  // 1 standard output, 2 standard error
  ~StreamCapture();
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;
  // Ends the capture (once) and returns everything printed meanwhile.
  std::string text();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
  bool done_ = false;
  std::string text_;
};

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  long peak_kib = 0;  // the child's peak resident memory
  bool timed_out = false;
};

// How the surroundings of a run differ from a plain one.
struct RunSurroundings {
  bool close_stdout = false;  // started with descriptor 1 closed
  bool close_stderr = false;  // started with descriptor 2 closed
  bool stdout_pipe_closed = false;  // standard output a pipe whose reader has gone
  long file_size_limit = -1;        // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  bool file_size_signal = false;    // with the limit: SIGXFSZ ends the process that passes it
  long address_space_limit = -1;    // RLIMIT_AS in bytes beyond the format libraries' start-up mappings: memory runs short
  bool merge_stderr = false;        // standard error into standard output, as 2>&1
  // No process or thread can be made (RLIMIT_NPROC of 0; a run by root is made a run
  // by the unprivileged user 65534 first, as root is not bound by the limit, so its
  // folder must let that user write).
  bool no_new_processes = false;
  int inherited_fd = -1;            // a descriptor the run keeps open (a /dev/fd/N picture)
  // When above 0: the run and every process it started are killed after this many
  // seconds (RunResult::timed_out), so a run that hangs fails its test instead.
  int timeout_seconds = 0;
};

// Runs the built pelmora with the given words in directory cwd.
RunResult run_pelmora(const std::vector<std::string>& words, const std::string& cwd,
                      const RunSurroundings& surroundings = {});

// Starts the built pelmora without waiting for it; its output goes to /dev/null.
int start_pelmora(const std::vector<std::string>& words, const std::string& cwd);
// Waits for a process started by start_pelmora.
RunResult wait_for_pelmora(int pid);
