#include "driver/long_options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "base/console.h"
#include "base/limits.h"
#include "base/metadata.h"
#include "driver/startup.h"

namespace {

// The value after "name=", "" for the option alone, or null when the word is not it.
const char* value_of(const char* word, const char* name) {
  const std::size_t length = std::strlen(name);
  if (std::strncmp(word, name, length) != 0) return nullptr;
  if (word[length] == '\0') return word + length;
  return word[length] == '=' ? word + length + 1 : nullptr;
}

// A whole number above 0 written in decimal digits only.
bool read_count(const char* text, long long ceiling, long long* value) {
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || v <= 0 || v > ceiling) return false;
  *value = v;
  return true;
}

bool is(const char* word, const char* name) { return std::strcmp(word, name) == 0; }

}  // namespace

CommandLine read_long_options(int argc, char** argv) {
  CommandLine line;
  line.words.push_back(argc > 0 ? argv[0] : "pelmora");
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    const char* value = nullptr;
    long long n = 0;
    if (options_ended || std::strncmp(word, "--", 2) != 0) {
      line.words.push_back(word);
    } else if (is(word, "--")) {
      options_ended = true;
    } else if (is(word, "--help")) {
      line.help = true;
    } else if (is(word, "--version")) {
      line.version = true;
    } else if (is(word, "--quiet")) {
      console_quiet = true;
    } else if (is(word, "--progress")) {
      line.progress = true;
    } else if (is(word, "--auto-orient")) {
      auto_orient = true;
    } else if (is(word, "--keep-metadata")) {
      keep_metadata = true;
    } else if ((value = value_of(word, "--jobs")) != nullptr) {
      if (*value == '\0' && word[6] == '\0') {
        line.jobs = available_cores();
      } else if (read_count(value, 4096, &n)) {
        line.jobs = static_cast<int>(n);
      } else {
        console_error("pelmora: %s: the number of pictures worked at once is a whole number from"
                      " 1 to 4096, as in --jobs=8 (or --jobs alone for every core)\n", word);
        line.usage_error = true;
      }
    } else if ((value = value_of(word, "--output-dir")) != nullptr) {
      if (*value == '\0') {
        console_error("pelmora: %s: name the folder, as in --output-dir=smoothed\n", word);
        line.usage_error = true;
      }
      line.output_dir = value;
    } else if ((value = value_of(word, "--max-pixels")) != nullptr) {
      if (read_count(value, INT64_MAX, &n)) {
        max_pixels = n;
      } else {
        console_error("pelmora: %s: the pixel budget is a whole number of pixels above 0,"
                      " as in --max-pixels=500000000\n", word);
        line.usage_error = true;
      }
    } else {
      console_error("pelmora: %s is not an option (a picture whose name begins with -- can be"
                    " named ./%s, or after a word --)\n", word, word);
      ++line.unknown_options;
    }
  }
  return line;
}

void print_long_options() {
  static const char* const lines[] = {
      "",
      "long options, anywhere before a word -- (for the whole run):",
      "  --help             this text",
      "  --version          the version of pelmora and of its JPEG library",
      "  --jobs=N           work N pictures at once (--jobs alone: one per core); the",
      "                     result is the one-at-a-time result",
      "  --output-dir=DIR   write every output into DIR, under the picture's own name",
      "  --quiet            no progress lines on standard output",
      "  --progress         a meter on standard error when it is a terminal",
      "  --max-pixels=N     refuse pictures of more than N pixels (default 268435456)",
      "  --auto-orient      turn pictures upright by their EXIF orientation first",
      "  --keep-metadata    carry each picture's colour profile and EXIF block into its JPEG",
      "exit status: 0 help, 1 every word did its job, 2 a word failed",
  };
  for (const char* l : lines) console_out("%s\n", l);
}

void print_version() {
  const int v = LIBJPEG_TURBO_VERSION_NUMBER;
  console_out("pelmora %s\nlibjpeg-turbo %d.%d.%d\n", PELMORA_VERSION, v / 1000000, v / 1000 % 1000,
              v % 1000);
}
