#include "driver/shell_words.h"

namespace {

// Characters no POSIX shell treats specially anywhere in a word. '=' and '~' are
// left out: '~' expands at the start of a word, and "a=b" alone is an assignment.
bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '/' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
}

}  // namespace

std::string shell_quoted(std::string_view word) {
  bool needs_quotes = word.empty();
  for (const char c : word)
    if (!plain(c)) needs_quotes = true;
  if (!needs_quotes) return std::string{word};
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += '\'';
  return quoted;
}
