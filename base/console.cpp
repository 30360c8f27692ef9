#include "base/console.h"

#include <cstdarg>
#include <cstdio>
#include <new>

namespace {

thread_local ConsoleLog* capture = nullptr;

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
  std::va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  if (length <= 0) return;
  try {
    std::string text(static_cast<std::size_t>(length), '\0');
    va_copy(again, args);
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    if (!capture->empty() && capture->back().stream == stream)
      capture->back().text += text;
    else
      capture->push_back({stream, std::move(text)});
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

ConsoleCapture::ConsoleCapture(ConsoleLog& log) : saved_{capture} { capture = &log; }
ConsoleCapture::~ConsoleCapture() { capture = saved_; }

void replay(const ConsoleLog& log) {
  for (const ConsoleChunk& chunk : log)
    if (chunk.stream == 2)
      console_error("%s", chunk.text.c_str());
    else
      console_out("%s", chunk.text.c_str());
}
