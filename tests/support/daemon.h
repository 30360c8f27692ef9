// Daemons that a test starts for itself (an ssh server, a scheduler): each in a
// process group of its own, stopped with all of its children when the test ends,
// however it ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class Daemon {
 public:
  // Starts argv[0] (found on the PATH) with the rest as its arguments, standard
  // output and error going to log, standard input from /dev/null.
  Daemon(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Whether the process is still there (false once it has exited).
  bool running();
  // SIGTERM to the process group, up to five seconds for it to end, then SIGKILL.
  void stop();
  // What the daemon has written so far, for a failure's message.
  std::string log_text() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

// A loopback port that nothing listened on a moment ago.
int free_loopback_port();

// Waits, up to timeout, until something accepts connections on 127.0.0.1:port;
// gives up early when the daemon that should listen there has ended.
bool wait_for_port(int port, Daemon& daemon, std::chrono::milliseconds timeout);

// Whether every one of the programs is on the PATH.
bool have_programs(const std::vector<std::string>& names);
