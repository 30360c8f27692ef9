/*
 * Starts a helper process in its own group, finds it a port and waits until it answers. pid_
 * carries the state: it is positive while the child is unreaped and -1 afterwards. Both running()
 * and stop() may reap it, and whichever does so also kills the rest of the group. A test usually
 * takes a port, starts the Daemon with it and then calls wait_for_port.
 */
#include "tests/support/daemon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Port and address are stored in network byte order; port 0 asks the kernel to choose one on bind.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

Daemon::Daemon(const std::vector<std::string>& argv, const std::filesystem::path& log) : log_(log) {
  if (argv.empty()) throw std::invalid_argument("Daemon: no program");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Close-on-exec drops these originals at execvp, while the copies dup2 makes on 0 to 2 stay
  // open. Appending keeps what an earlier daemon wrote to the same log.
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || in < 0) throw std::runtime_error("Daemon: cannot open its log or /dev/null");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);  // its own group: stop() reaches every process it starts
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out);
  ::close(in);
  // Tested only after both descriptors are closed, so a failed fork does not leak them.
  if (pid_ < 0) throw std::runtime_error("Daemon: fork failed");
  ::setpgid(pid_, pid_);  // also from here, so that stop() never races the child's call
}

// Not a pure query: the call that finds the child ended reaps it, discards its exit status and
// makes a later stop() do nothing.
bool Daemon::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    ::kill(-pid_, SIGKILL);  // what it left behind in its group
    pid_ = -1;
    return false;
  }
  return true;
}

void Daemon::stop() {
  // With pid_ at -1, the kill below would address process 1 instead of a group.
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  // waitpid gives 0 while the child runs; its pid once reaped, or -1 on an error, ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(-pid_, SIGKILL);  // any child of the group that outlived its parent
  pid_ = -1;
}

// Opens the log afresh on each call; a file that cannot be opened gives an empty string.
std::string Daemon::log_text() const {
  std::ifstream in(log_);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binds to port 0 and reads the kernel's choice back with getsockname. The socket is closed before
// returning so that the daemon can bind the port itself.
int free_loopback_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error("free_loopback_port: no socket");
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(s);
  if (!ok) throw std::runtime_error("free_loopback_port: bind failed");
  return ntohs(address.sin_port);
}

// Each try uses a new socket, since one whose connect failed is not reliably reusable. A timeout
// of 0 returns false without trying.
bool wait_for_port(int port, Daemon& daemon, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && daemon.running()) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Asks the shell about each name and stops at the first one missing; an empty list gives true.
bool have_programs(const std::vector<std::string>& names) {
  for (const std::string& name : names)
    if (std::system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) != 0) return false;
  return true;
}
