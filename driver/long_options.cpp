#include "driver/long_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/limits.h"

namespace {

// The value after "name=", or null when the word is not that option.
const char* value_of(const char* word, const char* name) {
  const std::size_t length = std::strlen(name);
  if (std::strncmp(word, name, length) != 0) return nullptr;
  if (word[length] == '\0') return word + length;  // the option without a value
  return word[length] == '=' ? word + length + 1 : nullptr;
}

// A whole number above 0 written in decimal digits only.
bool read_count(const char* text, std::int64_t* value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v <= 0) return false;
  *value = v;
  return true;
}

}  // namespace

CommandLine read_long_options(int argc, char** argv) {
  CommandLine line;
  line.words.push_back(argc > 0 ? argv[0] : "pelmora");
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (options_ended || std::strncmp(word, "--", 2) != 0) {
      line.words.push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      options_ended = true;
      continue;
    }
    if (const char* value = value_of(word, "--max-pixels")) {
      if (!read_count(value, &max_pixels)) {
        console_error("pelmora: %s: the pixel budget is a whole number of pixels above 0,"
                      " as in --max-pixels=500000000\n", word);
        line.usage_error = true;
      }
      continue;
    }
    console_error("pelmora: %s is not an option (a picture whose name begins with -- can be"
                  " named ./%s, or after a word --)\n", word, word);
    ++line.unknown_options;
  }
  return line;
}
