#include "base/console.h"

#include <cstdarg>
#include <cstdio>

void console_error(const char* format, ...) {
  std::fflush(stdout);
  std::va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}
