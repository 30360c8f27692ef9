#include "base/cleanup.h"

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// A handler may only do async-signal-safe work: the names wait in fixed
// buffers, and a slot's flag is set only once its name is complete.
constexpr int temporary_slots = 8;
constexpr std::size_t name_room = 4096;
struct TemporarySlot {
  std::atomic<int> state{0};  // 0 free, 1 being filled, 2 remembered
  char path[name_room];
};
TemporarySlot temporaries[temporary_slots];

constexpr int child_slots = 256;
std::atomic<int> children[child_slots];

void remove_temporaries() {
  for (TemporarySlot& slot : temporaries)
    if (slot.state.load() == 2) ::unlink(slot.path);
}

// Waits a little for a child that was passed the signal to end, so that its own
// clean-up is done before this process is seen to end (at most two seconds: a child
// stuck in the kernel does not hold the signal up for ever).
void wait_briefly_for(int pid) {
  const timespec pause{0, 1000000};
  for (int waited = 0; waited < 2000; ++waited) {
    const pid_t r = ::waitpid(pid, nullptr, WNOHANG);
    if (r != 0) return;  // it has ended, or it is no child to wait for
    ::nanosleep(&pause, nullptr);
  }
}

void end_by_signal(int signal_number) {
  for (std::atomic<int>& child : children) {
    const int pid = child.load();
    if (pid > 0) ::kill(pid, signal_number);
  }
  for (std::atomic<int>& child : children) {
    const int pid = child.load();
    if (pid > 0) wait_briefly_for(pid);
  }
  remove_temporaries();
  // Ended by the same signal, with its default action, so the caller sees it.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

int remember_temporary_file(const char* path) {
  const std::size_t length = std::strlen(path);
  if (length >= name_room) return -1;
  for (int i = 0; i < temporary_slots; ++i) {
    int expected = 0;
    if (!temporaries[i].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(temporaries[i].path, path, length + 1);
    temporaries[i].state.store(2);
    return i;
  }
  return -1;
}

void forget_temporary_file(int slot) {
  if (slot >= 0 && slot < temporary_slots) temporaries[slot].state.store(0);
}

void remember_child_process(int pid) {
  for (std::atomic<int>& child : children) {
    int expected = 0;
    if (child.compare_exchange_strong(expected, pid)) return;
  }
}

void forget_child_process(int pid) {
  for (std::atomic<int>& child : children) {
    int expected = pid;
    if (child.compare_exchange_strong(expected, 0)) return;
  }
}

void forget_all_child_processes() {
  for (std::atomic<int>& child : children) child.store(0);
}

void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  sigemptyset(&action.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, s);
  action.sa_flags = SA_RESTART;
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(s, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}
