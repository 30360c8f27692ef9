#include "driver/batch.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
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
#include "io/output_file.h"

namespace {

// ---- Messages between this process and its workers -------------------------------
//
// Every message is its length (8 bytes) and its bytes. A request is the settings in
// force at the word and the word. A worker answers with text messages while it works
// (the console text of the word, a piece at a time, so it never holds more than a
// piece) and then a result: what finish_bare_word said, the weight it leaves, and the
// text since the last piece. Each answer's first byte says which it is.

constexpr char text_message = 'T';
constexpr char result_message = 'R';
// A worker sends its text on once it holds more than this.
constexpr std::size_t text_piece = std::size_t{64} << 10;
// No answer of a sound worker comes near this: its text comes in pieces.
constexpr std::uint64_t longest_answer = std::uint64_t{64} << 20;

void put_bytes(std::string& out, const void* data, std::size_t n) {
  out.append(static_cast<const char*>(data), n);
}

template <typename T>
void put(std::string& out, T value) {
  put_bytes(out, &value, sizeof value);
}

// Reads values back out of a message; every read is checked against its length.
class MessageReader {
 public:
  explicit MessageReader(const std::string& bytes) : bytes_{bytes} {}
  template <typename T>
  bool get(T* value) {
    if (bytes_.size() - at_ < sizeof(T)) return false;
    std::memcpy(value, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool get_text(std::size_t length, std::string* text) {
    if (bytes_.size() - at_ < length) return false;
    text->assign(bytes_, at_, length);
    at_ += length;
    return true;
  }
  // Everything not yet read.
  void get_rest(std::string* text) {
    text->assign(bytes_, at_, std::string::npos);
    at_ = bytes_.size();
  }
  bool at_end() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  std::size_t at_ = 0;
};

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

bool write_message(int fd, const std::string& body) {
  std::string message;
  put(message, static_cast<std::uint64_t>(body.size()));
  message += body;
  return write_fully(fd, message);
}

bool read_fully(int fd, void* data, std::size_t n) {
  auto* at = static_cast<char*>(data);
  while (n > 0) {
    const ssize_t got = ::read(fd, at, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::string request_for(const WordSettings& settings, const std::string& word) {
  std::string out;
  put(out, static_cast<std::uint32_t>(settings.ints.size()));
  for (const int v : settings.ints) put(out, v);
  put(out, static_cast<std::uint32_t>(settings.floats.size()));
  for (const float v : settings.floats) put(out, v);
  out += word;
  return out;
}

bool read_request(const std::string& bytes, WordSettings* settings, std::string* word) {
  MessageReader in{bytes};
  std::uint32_t count = 0;
  if (!in.get(&count) || count > bytes.size()) return false;
  settings->ints.resize(count);
  for (int& v : settings->ints)
    if (!in.get(&v)) return false;
  if (!in.get(&count) || count > bytes.size()) return false;
  settings->floats.resize(count);
  for (float& v : settings->floats)
    if (!in.get(&v)) return false;
  in.get_rest(word);
  return true;
}

void put_chunks(std::string& out, const ConsoleLog& log) {
  for (const ConsoleChunk& chunk : log) {
    put(out, static_cast<std::uint8_t>(chunk.stream));
    put(out, static_cast<std::uint64_t>(chunk.text.size()));
    out += chunk.text;
  }
}

std::string text_of(const ConsoleLog& log) {
  std::string out(1, text_message);
  put_chunks(out, log);
  return out;
}

std::string result_of(const BareWord& result, const ConsoleLog& log) {
  std::string out(1, result_message);
  put(out, static_cast<std::int32_t>(result.taken));
  put(out, static_cast<std::uint8_t>(result.failed));
  put(out, static_cast<std::int32_t>(center_weight));
  put_chunks(out, log);
  return out;
}

// ---- A worker process ---------------------------------------------------------------

// A worker that has no memory for a request or its result ends with this status;
// its word fails with a line that says so.
constexpr int worker_out_of_memory = 4;

// Works the words it is sent, one at a time, until its requests end. Each word gets
// the settings sent with it, so a worker's earlier words never change a later one's.
[[noreturn]] void worker_main(int requests, int results) {
  two_threads_allowed = false;  // the pictures side by side have the cores
  for (;;) try {
    std::uint64_t length = 0;
    if (!read_fully(requests, &length, sizeof length)) ::_exit(0);  // the run is over
    std::string bytes(length, '\0');
    WordSettings settings;
    std::string word;
    if (!read_fully(requests, bytes.data(), bytes.size()) || !read_request(bytes, &settings, &word))
      ::_exit(3);
    apply_word_settings(settings);
    ConsoleLog log;
    BareWord result;
    {
      const ConsoleCapture keep{log, text_piece, [results](ConsoleLog& piece) {
                                  if (!write_message(results, text_of(piece))) ::_exit(3);
                                }};
      result = finish_bare_word(word.c_str());
    }
    if (!write_message(results, result_of(result, log))) ::_exit(3);
  } catch (const std::bad_alloc&) {
    ::_exit(worker_out_of_memory);
  }
}

// ---- This process's side --------------------------------------------------------------

// One word's part of the run: what it printed, and whether a worker is at it.
struct Slot {
  std::uint64_t id = 0;  // its place in the run: slots are made and written in id order
  HeldConsoleText text;  // what it printed, until its turn comes
  bool picture = false;  // a picture word, for the progress meter
  bool done = false;
  bool working = false;  // a worker has it
  std::string word;
  bool may_set_weight = false;  // the word reads as a number: the run waits for it
  std::vector<FileKey> files;   // what its picture reads and writes
  std::vector<std::string> outputs;  // the names it writes
  std::string request;  // what was sent for it while it waits behind another word
};

struct Worker {
  pid_t pid = -1;
  int requests = -1;     // this process writes the words here
  int results = -1;      // and reads what the worker made of them here
  Slot* slot = nullptr;  // the word it is working, or null
  // The word sent to it to work next, whose request waits in its pipe: it never
  // waits for this process between two words.
  Slot* next = nullptr;
  std::string received;  // the bytes of its result so far
};

// Reads the chunks of console text that end a worker's answer. False when the bytes
// are no whole chunks.
bool read_chunks(MessageReader& in, ConsoleLog* log) {
  while (!in.at_end()) {
    std::uint8_t stream = 0;
    std::uint64_t length = 0;
    std::string text;
    if (!in.get(&stream) || !in.get(&length) || !in.get_text(length, &text)) return false;
    log->push_back({stream == 2 ? 2 : 1, std::move(text)});
  }
  return true;
}

// Takes a worker's result into its slot. False when the bytes are no whole result.
bool take_result(Slot& slot, MessageReader& in) {
  std::int32_t taken = 0, weight = 0;
  std::uint8_t failed = 0;
  if (!in.get(&taken) || !in.get(&failed) || !in.get(&weight)) return false;
  ConsoleLog log;
  if (!read_chunks(in, &log)) return false;
  slot.text.add(log);
  // Only a word that reads as a number can set the weight; the run waited for it.
  if (slot.may_set_weight) center_weight = weight;
  count_word(failed != 0);
  return true;
}

class Batch {
 public:
  Batch(int jobs, ProgressMeter& meter) : jobs_{jobs}, meter_{meter} {
    orphans_.reserve(static_cast<std::size_t>(jobs));
  }
  ~Batch() { end_workers(); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // A word this process has no memory for fails, and the run goes on. `words_after`:
  // how many words of the run come after this one.
  void picture(const char* word, int words_after) {
    const std::uint64_t id = next_id_;
    try {
      picture_word(word, words_after);
      resend_orphans();
    } catch (const std::bad_alloc&) {
      no_memory_for(id, word);
    }
  }

  void option(const char* const* words, int* n, int count) {
    Slot* slot = nullptr;
    try {
      slot = &new_slot();
    } catch (const std::bad_alloc&) {
    }
    if (slot == nullptr) {  // taken all the same, its text said now
      check_arg(words, n, count);
      return;
    }
    keep_text_of(slot->id, [&] { check_arg(words, n, count); });
    slot->done = true;
    emit_ready();
  }

  void finish() {
    while (std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.working; })) {
      resend_orphans();
      take_results();
    }
    emit_ready();
    end_workers();
  }

 private:
  void picture_word(const char* word, int words_after) {
    const std::uint64_t id = new_slot().id;
    {
      Slot& slot = *find(id);
      slot.picture = meter_.counts(word);
      slot.word = word;
      const PictureJob job = job_for_word(word);
      slot.files = files_of(word, job);
      slot.outputs = {job.jpeg_output};
      if (postscript) slot.outputs.push_back(job.ps_output);
      int weight = 0;
      slot.may_set_weight = read_int_word(word, &weight);
    }
    // The word's claims are judged once the earlier words that share a file with it
    // are done: whether one of them wrote an output it would replace is known then,
    // as in a one-at-a-time run.
    wait_for_sharers(id);
    Slot& slot = *find(id);
    bool started = false;
    keep_text_of(id, [&] { started = start_bare_word(word); });
    if (!started) {
      count_word(true);
      slot.done = true;
      emit_ready();
      return;
    }
    const bool may_set_weight = slot.may_set_weight;
    // A word may wait behind another in a worker's pipe while more words than
    // workers follow it; the last words go to workers that are free, so that no
    // worker is left with two while another has none.
    const bool may_wait = !may_set_weight && words_after > jobs_;
    hand_out(id, request_for(current_word_settings(), word), may_wait);
    // the slot may be written and gone when it was worked here
    if (may_set_weight) wait_for(id);  // it may set the weight for the words after it
  }

  // The word of that id could not be worked for want of memory here. Its line is said
  // at once (that needs no memory); a word a worker already has keeps its result.
  void no_memory_for(std::uint64_t id, const char* word) {
    Slot* slot = id < next_id_ ? find(id) : nullptr;
    if (slot != nullptr && (slot->working || slot->done)) return;
    say_word_failed(word, "working the picture failed (no memory); nothing was written for it");
    count_word(true);
    if (slot != nullptr) {
      slot->done = true;
      emit_ready();
    }
  }

  Slot& new_slot() {
    slots_.emplace_back();
    slots_.back().id = next_id_++;
    return slots_.back();
  }

  // The slot of that id, or null once its text is written (it is done).
  Slot* find(std::uint64_t id) {
    if (slots_.empty() || id < slots_.front().id) return nullptr;
    return &slots_[static_cast<std::size_t>(id - slots_.front().id)];
  }

  static std::vector<FileKey> files_of(const char* word, const PictureJob& job) {
    std::vector<FileKey> files{key_of(word), key_of(job.jpeg_output)};
    if (postscript) files.push_back(key_of(job.ps_output));
    return files;
  }

  // Words that read or write the same file are worked in their order. Waiting may
  // write and drop slots before this one, so every wait starts the search again.
  void wait_for_sharers(std::uint64_t id) {
    for (;;) {
      const Slot& slot = *find(id);
      const Slot* sharer = nullptr;
      for (const Slot& other : slots_) {
        if (other.id >= id || !other.working) continue;
        for (const FileKey& a : other.files)
          for (const FileKey& b : slot.files)
            if (same_file(a, b)) sharer = &other;
        if (sharer != nullptr) break;
      }
      if (sharer == nullptr) return;
      wait_for(sharer->id);
    }
  }

  // Gives the word to an idle worker, starting one when fewer than jobs_ run, or, when
  // it may wait, to a busy worker that has no word waiting (the one at work on the
  // earliest word); with no worker to be had, the word is worked here.
  void hand_out(std::uint64_t id, const std::string& request, bool may_wait, bool resent = false) {
    // A request that waits in a pipe is written whole at once: a busy worker's pipe
    // holds nothing else, and a pipe always holds PIPE_BUF bytes.
    may_wait = may_wait && request.size() + sizeof(std::uint64_t) <= PIPE_BUF;
    for (int attempt = 0; attempt < 3; ++attempt) {
      Worker* worker = worker_for_word(may_wait);  // may write and drop earlier slots, never this one
      if (worker == nullptr) break;
      Slot* slot = find(id);
      if (worker->slot != nullptr) slot->request = request;  // kept in case its worker ends first
      if (write_message(worker->requests, request)) {
        (worker->slot == nullptr ? worker->slot : worker->next) = slot;
        slot->working = true;
        return;
      }
      worker_ended(*worker, false);  // it is gone: try another
    }
    work_here(id, request, resent);
  }

  // The word is worked in this process. A word sent again, after later words may
  // have changed the settings, is worked with the settings its request carries (it
  // cannot set the weight: such a word never waits behind another).
  void work_here(std::uint64_t id, const std::string& request, bool resent) {
    std::optional<WordSettings> now;
    if (resent) {
      WordSettings then;
      std::string word;
      if (read_request(request, &then, &word)) {
        now = current_word_settings();
        apply_word_settings(then);
      }
    }
    BareWord result;
    keep_text_of(id, [&] { result = finish_bare_word(find(id)->word.c_str()); });
    if (now) apply_word_settings(*now);
    count_word(result.failed);
    Slot& slot = *find(id);
    slot.working = false;
    slot.done = true;
    emit_ready();
  }

  Worker* worker_for_word(bool may_wait) {
    for (;;) {
      std::erase_if(workers_, [](const std::unique_ptr<Worker>& w) { return w->pid < 0; });
      for (const std::unique_ptr<Worker>& w : workers_)
        if (w->slot == nullptr) return w.get();
      if (static_cast<int>(workers_.size()) < jobs_) {
        if (Worker* started = start_worker()) return started;
      }
      if (workers_.empty()) return nullptr;
      if (may_wait) {
        Worker* earliest = nullptr;
        for (const std::unique_ptr<Worker>& w : workers_)
          if (w->next == nullptr && (earliest == nullptr || w->slot->id < earliest->slot->id))
            earliest = w.get();
        if (earliest != nullptr) return earliest;
      }
      take_results();
    }
  }

  // The words that waited in the pipe of a worker that ended are sent again.
  void resend_orphans() {
    if (resending_) return;
    resending_ = true;
    while (!orphans_.empty()) {
      const std::uint64_t id = orphans_.back();
      orphans_.pop_back();
      Slot& slot = *find(id);  // not done: it is still at work
      slot.working = false;
      const std::string request = std::move(slot.request);
      slot.request.clear();
      try {
        hand_out(id, request, false, true);
      } catch (...) {
        resending_ = false;
        throw;
      }
    }
    resending_ = false;
  }

  Worker* start_worker() {
    // Its record is made before the fork: no worker is started that cannot be kept.
    auto worker = std::make_unique<Worker>();
    workers_.reserve(workers_.size() + 1);
    int requests[2], results[2];
    if (::pipe2(requests, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(results, O_CLOEXEC) != 0) {
      ::close(requests[0]);
      ::close(requests[1]);
      return nullptr;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The other workers' pipes are theirs: holding them would keep them from
      // seeing the end of their requests.
      for (const std::unique_ptr<Worker>& w : workers_) {
        ::close(w->requests);
        ::close(w->results);
      }
      forget_all_child_processes();
      ::close(requests[1]);
      ::close(results[0]);
      worker_main(requests[0], results[1]);
    }
    ::close(requests[0]);
    ::close(results[1]);
    if (pid < 0) {
      ::close(requests[1]);
      ::close(results[0]);
      return nullptr;
    }
    remember_child_process(pid);
    worker->pid = pid;
    worker->requests = requests[1];
    worker->results = results[0];
    workers_.push_back(std::move(worker));
    return workers_.back().get();
  }

  void wait_for(std::uint64_t id) {
    for (const Slot* slot = find(id); slot != nullptr && slot->working; slot = find(id)) {
      resend_orphans();
      if (find(id) != nullptr && find(id)->working) take_results();
    }
  }

  // Waits until at least one busy worker has sent something, and takes it in.
  void take_results() {
    std::vector<pollfd> fds;
    std::vector<Worker*> busy;
    try {
      for (const std::unique_ptr<Worker>& w : workers_)
        if (w->pid > 0 && w->slot != nullptr) {
          fds.push_back({w->results, POLLIN, 0});
          busy.push_back(w.get());
        }
    } catch (const std::bad_alloc&) {
      // No memory to watch them all: the first busy worker is waited for alone.
      for (const std::unique_ptr<Worker>& w : workers_)
        if (w->pid > 0 && w->slot != nullptr) {
          receive(*w);
          return;
        }
    }
    if (fds.empty()) return;
    if (::poll(fds.data(), fds.size(), -1) < 0) return;  // EINTR: the caller asks again
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents != 0) receive(*busy[i]);
  }

  void receive(Worker& worker) {
    char buf[1 << 16];
    ssize_t n;
    do {
      n = ::read(worker.results, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      worker_ended(worker, false);
      return;
    }
    const char* lost = "its worker sent back no result";
    bool appended = true;
    try {
      worker.received.append(buf, static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
      appended = false;
      lost = "there was no memory for its worker's result";
    }
    // The bytes may end one word's answer and begin the next one's.
    for (;;) {
      Slot& slot = *worker.slot;
      Answer answer = Answer::broken;
      if (appended) {
        try {
          answer = take_answers(worker, slot);
        } catch (const std::bad_alloc&) {
          lost = "there was no memory for its worker's result";
        }
      }
      if (answer == Answer::none_yet) return;
      // Nothing may follow a result but the answer for the word waiting behind it.
      if (answer == Answer::result && !worker.received.empty() && worker.next == nullptr)
        answer = Answer::broken;
      worker.slot = nullptr;
      if (answer == Answer::broken) {
        worker.received.clear();
        worker.received.shrink_to_fit();
        no_result(slot, lost);
        worker_ended(worker, true);  // a word waiting behind it goes to another worker
      } else {
        // The worker goes on with the word waiting in its pipe, if any.
        worker.slot = worker.next;
        worker.next = nullptr;
        if (worker.slot != nullptr) {
          worker.slot->request.clear();
          worker.slot->request.shrink_to_fit();
        }
      }
      slot.working = false;
      slot.done = true;
      emit_ready();
      if (worker.slot == nullptr || worker.received.empty()) {
        if (worker.received.empty()) worker.received.shrink_to_fit();
        return;
      }
    }
  }

  enum class Answer { none_yet, result, broken };

  // Takes in the whole answers the worker's bytes hold: its pieces of text (written at
  // once when the word's turn has come, held otherwise), then its result.
  Answer take_answers(Worker& worker, Slot& slot) {
    std::size_t at = 0;
    Answer answer = Answer::none_yet;
    std::uint64_t length = 0;
    while (answer == Answer::none_yet && worker.received.size() - at >= sizeof length) {
      std::memcpy(&length, worker.received.data() + at, sizeof length);
      if (length == 0 || length > longest_answer) return Answer::broken;
      if (worker.received.size() - at - sizeof length < length) break;
      const std::string body = worker.received.substr(at + sizeof length + 1, length - 1);
      const char kind = worker.received[at + sizeof length];
      at += sizeof length + length;
      MessageReader in{body};
      if (kind == result_message) {
        // What follows a result is the next word's (the caller sees to it).
        answer = take_result(slot, in) ? Answer::result : Answer::broken;
      } else if (kind == text_message) {
        ConsoleLog piece;
        if (!read_chunks(in, &piece)) return Answer::broken;
        slot.text.add(piece);
        emit_ready();
      } else {
        return Answer::broken;
      }
    }
    worker.received.erase(0, at);
    return answer;
  }

  // The worker is gone, or no longer to be trusted (it is then ended first): its
  // word, if any, failed.
  void worker_ended(Worker& worker, bool end_it) {
    ::close(worker.requests);
    ::close(worker.results);
    if (end_it) ::kill(worker.pid, SIGKILL);
    int status = 0;
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    forget_child_process(worker.pid);
    // A word waiting in its pipe was never begun: it goes to another worker.
    if (worker.next != nullptr) {
      Slot& waiting = *worker.next;
      worker.next = nullptr;
      try {
        orphans_.push_back(waiting.id);
      } catch (const std::bad_alloc&) {
        no_result(waiting, "its worker sent back no result");
        waiting.working = false;
        waiting.done = true;
        emit_ready();
      }
    }
    if (worker.slot != nullptr) {
      Slot& slot = *worker.slot;
      worker.slot = nullptr;
      // A worker ended by a signal it could not handle (SIGKILL, say) left its
      // output half written under a temporary name.
      try {
        for (const std::string& output : slot.outputs) remove_temporaries_of(output, worker.pid);
      } catch (const std::bad_alloc&) {  // they stay, as after a kill -9 of the run
      }
      char why[64];
      if (WIFSIGNALED(status))
        std::snprintf(why, sizeof why, "its worker ended by signal %d", WTERMSIG(status));
      else if (WIFEXITED(status) && WEXITSTATUS(status) == worker_out_of_memory)
        std::snprintf(why, sizeof why, "its worker had no memory for it");
      else
        std::snprintf(why, sizeof why, "its worker sent back no result");
      no_result(slot, why);
      slot.working = false;
      slot.done = true;
      emit_ready();
    }
    worker.pid = -1;
  }

  static void no_result(Slot& slot, const char* why) {
    count_word(true);
    try {
      slot.text.add(2, "pelmora: " + slot.word + ": " + why + "\n");
    } catch (const std::bad_alloc&) {  // said now, out of its place
      say_word_failed(slot.word.c_str(), why);
    }
  }

  // Ends the requests of every worker, which then ends, and waits for them.
  void end_workers() {
    for (const std::unique_ptr<Worker>& w : workers_)
      if (w->pid > 0) ::close(w->requests);
    for (const std::unique_ptr<Worker>& w : workers_) {
      if (w->pid <= 0) continue;
      ::close(w->results);
      while (::waitpid(w->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      forget_child_process(w->pid);
      w->pid = -1;
    }
    workers_.clear();
  }

  // Writes the texts of the words at the front, in word order: the first word's text
  // so far, and every word after it whose turn comes as the ones before are done. The
  // word in turn is written as its text arrives; only the later ones are held.
  void emit_ready() {
    while (!slots_.empty()) {
      Slot& front = slots_.front();
      if (!front.text.empty()) {
        meter_.clear();
        front.text.write_out();
      }
      if (!front.done) return;
      meter_.clear();
      if (front.picture)
        meter_.picture_done();
      else
        meter_.redraw();
      slots_.pop_front();
    }
  }

  // Runs work here with its console text kept for the slot of that id: written as it
  // comes when the slot's turn has come, held otherwise, and never more than a piece
  // of it in a log.
  template <class Work>
  void keep_text_of(std::uint64_t id, Work work) {
    const auto hold = [this, id](const ConsoleLog& log) {
      if (Slot* slot = find(id)) {
        slot->text.add(log);
        emit_ready();
      } else {  // cannot be: a slot stays until its word is done
        for (const ConsoleChunk& chunk : log) write_to_stream(chunk.stream, chunk.text);
      }
    };
    ConsoleLog log;
    {
      const ConsoleCapture keep{log, text_piece, [&hold](ConsoleLog& piece) { hold(piece); }};
      work();
    }
    hold(log);
  }

  int jobs_;
  ProgressMeter& meter_;
  std::vector<std::uint64_t> orphans_;  // words to send again, their worker gone
  bool resending_ = false;
  std::deque<Slot> slots_;  // the words whose text is not yet written, in word order
  std::vector<std::unique_ptr<Worker>> workers_;
  std::uint64_t next_id_ = 0;
};

}  // namespace

void run_words_in_parallel(const char* const* words, int count, int jobs, ProgressMeter& meter) {
  std::optional<Batch> made;
  try {
    made.emplace(jobs, meter);
  } catch (const std::bad_alloc&) {
    // No memory for the batch's books: the words are worked here, one after another.
    for (int n = 1; n < count; ++n) {
      const bool picture = meter.counts(words[n]);
      meter.clear();
      check_arg(words, &n, count);
      if (picture) meter.picture_done();
    }
    return;
  }
  Batch& batch = *made;
  for (int n = 1; n < count; ++n) {
    if (is_option_word(words[n]))
      batch.option(words, &n, count);
    else
      batch.picture(words[n], count - 1 - n);
  }
  batch.finish();
}
