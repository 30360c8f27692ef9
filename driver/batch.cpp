#include "driver/batch.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/cleanup.h"
#include "base/console.h"
#include "base/settings.h"
#include "driver/file_keys.h"
#include "driver/options.h"
#include "driver/pipeline.h"
#include "driver/rows.h"
#include "driver/tally.h"

namespace {

// One word's part of the run: what it printed, and the worker still at it.
struct Slot {
  ConsoleLog log;
  bool picture = false;  // a picture word, for the progress meter
  bool done = false;
  pid_t worker = 0;
  int result_fd = -1;  // the worker's result, read once it has ended
  std::string word;
  bool may_set_weight = false;  // the word reads as a number: the run waits for it
  std::vector<FileKey> files;   // what its picture reads and writes
};

// ---- What a worker sends back -------------------------------------------------------

void put_bytes(std::string& out, const void* data, std::size_t n) {
  out.append(static_cast<const char*>(data), n);
}

bool write_fully(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The worker's side: its result, the weight it leaves, then its console text.
[[noreturn]] void end_worker(int fd, const BareWord& result, const ConsoleLog& log) {
  std::string out;
  const std::uint8_t taken = static_cast<std::uint8_t>(result.taken), failed = result.failed;
  const std::int32_t weight = center_weight;
  put_bytes(out, &taken, 1);
  put_bytes(out, &failed, 1);
  put_bytes(out, &weight, sizeof weight);
  for (const ConsoleChunk& chunk : log) {
    const std::uint8_t stream = static_cast<std::uint8_t>(chunk.stream);
    const std::uint32_t length = static_cast<std::uint32_t>(chunk.text.size());
    put_bytes(out, &stream, 1);
    put_bytes(out, &length, sizeof length);
    out += chunk.text;
  }
  ::_exit(write_fully(fd, out) ? 0 : 3);
}

std::string read_all(int fd) {
  std::string bytes;
  ::lseek(fd, 0, SEEK_SET);
  char buf[1 << 16];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
  return bytes;
}

// This process's side: takes a worker's result into its slot. False when the worker
// sent back no whole result.
bool take_result(Slot& slot, const std::string& bytes) {
  constexpr std::size_t head = 2 + sizeof(std::int32_t);
  if (bytes.size() < head) return false;
  const bool failed = bytes[1] != 0;
  std::int32_t weight = 0;
  std::memcpy(&weight, bytes.data() + 2, sizeof weight);
  for (std::size_t at = head; at < bytes.size();) {
    if (bytes.size() - at < 1 + sizeof(std::uint32_t)) return false;
    const int stream = bytes[at];
    std::uint32_t length = 0;
    std::memcpy(&length, bytes.data() + at + 1, sizeof length);
    at += 1 + sizeof length;
    if (bytes.size() - at < length) return false;
    slot.log.push_back({stream, bytes.substr(at, length)});
    at += length;
  }
  // Only a word that reads as a number can set the weight; the run waited for it.
  if (slot.may_set_weight) center_weight = weight;
  count_word(failed);
  return true;
}

class Batch {
 public:
  Batch(int jobs, ProgressMeter& meter) : jobs_{jobs}, meter_{meter} {}

  void option(const char* const* words, int* n, int count) {
    Slot& slot = new_slot();
    {
      const ConsoleCapture keep{slot.log};
      check_arg(words, n, count);
    }
    slot.done = true;
    emit_ready();
  }

  void picture(const char* word) {
    Slot& slot = new_slot();
    slot.picture = true;
    slot.word = word;
    bool started;
    {
      const ConsoleCapture keep{slot.log};
      started = start_bare_word(word);
    }
    if (!started) {
      count_word(true);
      slot.done = true;
      emit_ready();
      return;
    }
    slot.files = files_of(word);
    int weight = 0;
    slot.may_set_weight = read_int_word(word, &weight);
    const bool wait_for_it = slot.may_set_weight;
    wait_for_sharers(slot);
    while (working_ >= jobs_) reap(-1);
    const pid_t worker = start_worker(slot);  // the slot may be written and gone when no worker was had
    if (worker > 0 && wait_for_it) reap(worker);  // it may set the weight for the words after it
  }

  void finish() {
    while (working_ > 0) reap(-1);
    emit_ready();
  }

 private:
  Slot& new_slot() {
    slots_.emplace_back();
    return slots_.back();
  }

  static std::vector<FileKey> files_of(const char* word) {
    const PictureJob job = job_for_word(word);
    std::vector<FileKey> files{key_of(word), key_of(job.jpeg_output)};
    if (postscript) files.push_back(key_of(job.ps_output));
    return files;
  }

  // Words that read or write the same file are worked in their order.
  void wait_for_sharers(const Slot& slot) {
    for (bool waited = true; waited;) {
      waited = false;
      for (Slot& other : slots_) {
        if (&other == &slot || other.worker == 0) continue;
        for (const FileKey& a : other.files)
          for (const FileKey& b : slot.files)
            if (!waited && same_file(a, b)) {
              reap(other.worker);
              waited = true;
            }
        if (waited) break;
      }
    }
  }

  // The worker's process, or 0 when the word had to be worked here.
  pid_t start_worker(Slot& slot) {
    slot.result_fd = ::memfd_create("pelmora-word", MFD_CLOEXEC);
    std::fflush(nullptr);
    const pid_t pid = slot.result_fd < 0 ? -1 : ::fork();
    if (pid == 0) {
      forget_all_child_processes();
      two_threads_allowed = false;  // the pictures side by side have the cores
      ConsoleLog log;
      BareWord result;
      {
        const ConsoleCapture keep{log};
        result = finish_bare_word(slot.word.c_str());
      }
      end_worker(slot.result_fd, result, log);
    }
    if (pid < 0) {  // no worker to be had: the word is worked here
      if (slot.result_fd >= 0) ::close(slot.result_fd);
      slot.result_fd = -1;
      BareWord result;
      {
        const ConsoleCapture keep{slot.log};
        result = finish_bare_word(slot.word.c_str());
      }
      count_word(result.failed);
      slot.done = true;
      emit_ready();
      return 0;
    }
    remember_child_process(pid);
    slot.worker = pid;
    ++working_;
    return pid;
  }

  // Waits for a worker (any with -1) and takes its result.
  void reap(pid_t which) {
    int status = 0;
    pid_t pid;
    do {
      pid = ::waitpid(which, &status, 0);
    } while (pid < 0 && errno == EINTR);
    if (pid <= 0) return;
    forget_child_process(pid);
    for (Slot& slot : slots_) {
      if (slot.worker != pid) continue;
      slot.worker = 0;
      --working_;
      const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      if (!exited || !take_result(slot, read_all(slot.result_fd))) {
        char line[300];
        if (WIFSIGNALED(status))
          std::snprintf(line, sizeof line, "pelmora: %s: its worker ended by signal %d\n",
                        slot.word.c_str(), WTERMSIG(status));
        else
          std::snprintf(line, sizeof line, "pelmora: %s: its worker sent back no result\n",
                        slot.word.c_str());
        slot.log.push_back({2, line});
        count_word(true);
      }
      ::close(slot.result_fd);
      slot.result_fd = -1;
      slot.done = true;
      break;
    }
    emit_ready();
  }

  // Writes the texts of the words at the front that are done, in word order.
  void emit_ready() {
    while (!slots_.empty() && slots_.front().done) {
      meter_.clear();
      replay(slots_.front().log);
      if (slots_.front().picture) meter_.picture_done();
      slots_.pop_front();
    }
  }

  int jobs_;
  ProgressMeter& meter_;
  std::deque<Slot> slots_;  // the words whose text is not yet written, in word order
  int working_ = 0;
};

}  // namespace

void run_words_in_parallel(const char* const* words, int count, int jobs, ProgressMeter& meter) {
  Batch batch{jobs, meter};
  for (int n = 1; n < count; ++n) {
    if (is_option_word(words[n]))
      batch.option(words, &n, count);
    else
      batch.picture(words[n]);
  }
  batch.finish();
}
