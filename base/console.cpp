/*
 * Sends printf-style text either straight to the standard streams or into a log kept per thread,
 * and holds other text back until it is written out. console_out and console_error look at the
 * thread-local capture pointer, which ConsoleCapture objects set and restore, so captures nest and
 * must end in reverse order. HeldConsoleText fills memory_, then a spill file, then after_, and
 * write_out emits the three in that order. One atomic total, shared by the held texts, tells each
 * of them when their combined memory is used up.
 */
#include "base/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

thread_local ConsoleLog* capture = nullptr;
// The capture's limit: bytes kept since the text was last passed on, and where to.
thread_local std::size_t kept_since_passed = 0;
thread_local std::size_t pass_on_past = 0;
thread_local ConsoleCapture::PassOn* pass_on = nullptr;

void write_now(int stream, const char* format, std::va_list args) {
  if (stream == 2) {
    std::fflush(stdout);
    std::vfprintf(stderr, format, args);
  } else {
    std::vprintf(format, args);
  }
}

// Never throws: it runs inside the JPEG library's callbacks and on threads. Text
// that cannot be kept for want of memory is written at once, out of its place
// rather than lost.
void keep(int stream, const char* format, std::va_list args) noexcept {
  // Formatting a va_list uses it up, and the text is formatted twice, once to measure and once to
  // write. Both passes work on copies, so args is still fresh for write_now in the handler below.
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (length <= 0) return;
  try {
    std::string text(static_cast<std::size_t>(length), '\0');
    va_copy(again, args);
    // The size given to vsnprintf includes the terminator, hence the + 1; its zero lands on the
    // string's own.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    if (!capture->empty() && capture->back().stream == stream)
      capture->back().text += text;
    else
      capture->push_back({stream, std::move(text)});
    kept_since_passed += static_cast<std::size_t>(length);
    // The test comes after the text is added and is strict: with a limit of 100, a log of exactly
    // 100 bytes stays, and one more byte hands over all 101.
    if (pass_on != nullptr && kept_since_passed > pass_on_past) {
      (*pass_on)(*capture);
      capture->clear();
      kept_since_passed = 0;
    }
  } catch (const std::bad_alloc&) {
    write_now(stream, format, args);
  }
}

}  // namespace

bool console_quiet = false;

void console_out(const char* format, ...) {
  if (console_quiet) return;
  std::va_list args;
  va_start(args, format);
  if (capture != nullptr)
    keep(1, format, args);
  else
    std::vprintf(format, args);
  va_end(args);
}

void console_error(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  if (capture != nullptr)
    keep(2, format, args);
  else
    write_now(2, format, args);
  va_end(args);
}

ConsoleLog* console_capture() { return capture; }

ConsoleCapture::ConsoleCapture(ConsoleLog& log)
    : saved_{capture}, saved_kept_{kept_since_passed}, saved_past_{pass_on_past}, saved_pass_on_{pass_on} {
  capture = &log;
  kept_since_passed = 0;
  // An outer capture's function must not receive this log, so its limit is off until the
  // destructor puts it back.
  pass_on = nullptr;
}

// The delegated constructor saves the outer limit before it is overwritten here. The thread then
// points at this object's own pass_on_, which therefore has to outlive the capture.
ConsoleCapture::ConsoleCapture(ConsoleLog& log, std::size_t past, PassOn to) : ConsoleCapture{log} {
  pass_on_ = std::move(to);
  pass_on_past = past;
  pass_on = &pass_on_;
}

ConsoleCapture::~ConsoleCapture() {
  capture = saved_;
  kept_since_passed = saved_kept_;
  pass_on_past = saved_past_;
  pass_on = saved_pass_on_;
}

// The text passes through console_out and console_error again, so console_quiet and an active
// capture apply to it. The "%s" keeps percent signs in the text from being read as a format.
void replay(const ConsoleLog& log) {
  for (const ConsoleChunk& chunk : log)
    if (chunk.stream == 2)
      console_error("%s", chunk.text.c_str());
    else
      console_out("%s", chunk.text.c_str());
}

void write_to_stream(int stream, std::string_view text) {
  if (stream == 2) {
    std::fflush(stdout);
    std::fwrite(text.data(), 1, text.size(), stderr);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

// ---- Held console text ---------------------------------------------------------------

namespace {

std::atomic<std::size_t> all_held_in_memory{0};

// A temporary file that no name leads to, or -1.
int anonymous_file() {
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  std::string name = std::string{folder} + "/pelmora-console-XXXXXX";
  // mkostemp writes the real name into name, which the unlink below needs. The unlinked file lives
  // on until its descriptor is closed.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    // A signal that interrupts the call before anything is written is no failure; a partial write
    // just moves at forward.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, void* data, std::size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the file ended before size bytes arrived, which counts as failure here.
    if (n <= 0) return false;
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A spilled piece of text is its stream (1 byte) and length (8 bytes), then its bytes.
constexpr std::size_t record_head = 9;

void put_record_head(char* head, int stream, std::uint64_t length) {
  head[0] = static_cast<char>(stream);
  // The length stays in the machine's own byte order because it is only read back through the same
  // descriptor; memcpy copes with the odd offset.
  std::memcpy(head + 1, &length, sizeof length);
}

}  // namespace

std::size_t HeldConsoleText::total_in_memory() { return all_held_in_memory.load(); }

HeldConsoleText::HeldConsoleText(HeldConsoleText&& other) noexcept
    : memory_limit_{other.memory_limit_},
      memory_{std::move(other.memory_)},
      in_memory_{other.in_memory_},
      spill_fd_{other.spill_fd_},
      spilled_bytes_{other.spilled_bytes_},
      spill_failed_{other.spill_failed_},
      after_{std::move(other.after_)} {
  // The bytes change owner without altering all_held_in_memory. Unless other's count drops to 0
  // and its descriptor to -1, its destructor would subtract and close them a second time.
  other.memory_.clear();
  other.after_.clear();
  other.in_memory_ = 0;
  other.spill_fd_ = -1;
  other.spilled_bytes_ = 0;
}

HeldConsoleText::~HeldConsoleText() { forget(); }

void HeldConsoleText::forget() {
  all_held_in_memory -= in_memory_;
  in_memory_ = 0;
  memory_.clear();
  after_.clear();
  if (spill_fd_ >= 0) ::close(spill_fd_);
  spill_fd_ = -1;
  spilled_bytes_ = 0;
  spill_failed_ = false;
}

void HeldConsoleText::keep_in_memory(ConsoleLog& log, int stream, std::string_view text) {
  if (!log.empty() && log.back().stream == stream)
    log.back().text.append(text);
  else
    log.push_back({stream, std::string{text}});
  in_memory_ += text.size();
  all_held_in_memory += text.size();
}

bool HeldConsoleText::spill(int stream, std::string_view text) {
  if (spill_failed_) return false;
  if (spill_fd_ < 0) spill_fd_ = anonymous_file();
  char head[record_head];
  put_record_head(head, stream, text.size());
  if (spill_fd_ >= 0 && write_all(spill_fd_, head, sizeof head) &&
      write_all(spill_fd_, text.data(), text.size())) {
    // Counted only once head and text are both written, so this is the end of the last whole
    // record and the point to truncate to after a failure. A first text of 100 bytes makes it 109.
    spilled_bytes_ += sizeof head + text.size();
    return true;
  }
  // A full disk, say: the file keeps its whole records, and the rest stays in memory.
  if (spill_fd_ >= 0 && ::ftruncate(spill_fd_, static_cast<off_t>(spilled_bytes_)) == 0)
    ::lseek(spill_fd_, static_cast<off_t>(spilled_bytes_), SEEK_SET);
  // This holds until forget resets it: a later record in the file would be written out ahead of
  // older text already in after_.
  spill_failed_ = true;
  return false;
}

void HeldConsoleText::add(int stream, std::string_view text) {
  if (text.empty()) return;
  if (spill_failed_) {
    keep_in_memory(after_, stream, text);
    return;
  }
  // After the first spill even a short text must follow into the file, since memory_ is written
  // out first. With a limit of 262144 and 262000 bytes held, a text of 200 is the first to go
  // there.
  const bool over = spilled_bytes_ > 0 || in_memory_ + text.size() > memory_limit_ ||
                    all_held_in_memory + text.size() > total_memory_limit;
  if (over && spill(stream, text)) return;
  // If spill has just failed, the file may already hold earlier records, so the text belongs in
  // after_, not in memory_.
  keep_in_memory(spill_failed_ ? after_ : memory_, stream, text);
}

void HeldConsoleText::add(const ConsoleLog& log) {
  for (const ConsoleChunk& chunk : log) add(chunk.stream, chunk.text);
}

void HeldConsoleText::write_out() {
  for (const ConsoleChunk& chunk : memory_) write_to_stream(chunk.stream, chunk.text);
  if (spilled_bytes_ > 0 && ::lseek(spill_fd_, 0, SEEK_SET) == 0) {
    std::vector<char> piece(std::size_t{1} << 16);
    std::uint64_t left = spilled_bytes_;
    char head[record_head];
    while (left >= sizeof head && read_all(spill_fd_, head, sizeof head)) {
      left -= sizeof head;
      const int stream = head[0];
      std::uint64_t length = 0;
      std::memcpy(&length, head + 1, sizeof length);
      // Capped at what the file still holds, so the subtraction below cannot wrap round.
      std::uint64_t text_left = std::min<std::uint64_t>(length, left);
      left -= text_left;
      while (text_left > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(text_left, piece.size()));
        if (!read_all(spill_fd_, piece.data(), n)) {
          // Clearing left ends the outer loop as well; the text in after_ is still written.
          left = 0;
          break;
        }
        write_to_stream(stream, std::string_view{piece.data(), n});
        text_left -= n;
      }
    }
  }
  for (const ConsoleChunk& chunk : after_) write_to_stream(chunk.stream, chunk.text);
  forget();
}
