#include "base/word_failure.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <atomic>

#include "base/console.h"

namespace {

// A word's reasons are a few short texts; a longer list is cut, never reallocated.
char notes[2048];
std::size_t used = 0;
// The encoding thread of a picture may note a failed write. A spin lock, held for a
// copy of a few bytes, is all the lock there needs to be, and cannot throw: notes are
// taken from the JPEG library's callbacks, which no exception may leave.
std::atomic_flag notes_busy = ATOMIC_FLAG_INIT;

struct NotesLock {
  NotesLock() noexcept {
    while (notes_busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~NotesLock() { notes_busy.clear(std::memory_order_release); }
  NotesLock(const NotesLock&) = delete;
  NotesLock& operator=(const NotesLock&) = delete;
};

}  // namespace

void note_failure(const char* format, ...) noexcept {
  char reason[512];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  // A reason is a phrase: the line ends and returns of the texts it comes from go.
  std::size_t length = std::strlen(reason);
  while (length > 0 && (reason[length - 1] == '\n' || reason[length - 1] == '\r' ||
                        reason[length - 1] == ' '))
    reason[--length] = '\0';
  if (length == 0) return;
  const NotesLock hold;
  // The same reason twice (a refusal said again by the layer above) is said once.
  for (const char* at = notes; used > 0 && (at = std::strstr(at, reason)) != nullptr; ++at) {
    const bool starts = at == notes || (at >= notes + 2 && std::strncmp(at - 2, "; ", 2) == 0);
    const bool ends = at[length] == '\0' || std::strncmp(at + length, "; ", 2) == 0;
    if (starts && ends) return;
  }
  const int wrote = std::snprintf(notes + used, sizeof notes - used, "%s%s", used > 0 ? "; " : "", reason);
  if (wrote > 0) used = std::min(sizeof notes - 1, used + static_cast<std::size_t>(wrote));
}

bool failure_noted() noexcept {
  const NotesLock hold;
  return used > 0;
}

const char* noted_failures() noexcept {
  const NotesLock hold;
  notes[used] = '\0';
  return notes;
}

void forget_failures() noexcept {
  const NotesLock hold;
  used = 0;
  notes[0] = '\0';
}

void cannot_open_picture(const char* filename, int error_number) noexcept {
  if (!console_quiet) console_error("can't open %s\n", filename);
  note_failure("can't open it (%s)", std::strerror(error_number));
}

void cannot_open_output(const char* filename, int error_number) noexcept {
  if (!console_quiet) console_error("can't open %s\n", filename);
  note_failure("can't open %s: %s", filename, std::strerror(error_number));
}
