#include "driver/long_options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "base/console.h"
#include "base/limits.h"
#include "base/metadata.h"
#include "io/library_versions.h"
#include "driver/output_names.h"
#include "driver/shell_words.h"
#include "driver/startup.h"

namespace {

enum class Long {
  help, version, jobs, output_dir, output_name, quiet, progress, posix_status, max_pixels, auto_orient,
  keep_metadata
};

// Every long option, in the order --help lists them. A new option is a row here and
// a case in apply() below; the hints for misspelt options come from this table too.
struct LongOption {
  Long id;
  const char* name;         // as written, "--jobs"
  const char* value;        // its value as --help and the hints show it ("=N"), or ""
  const char* help[2];      // its lines in --help (the second may be null)
};

const LongOption long_options[] = {
    {Long::help, "--help", "", {"this text (also -h)", nullptr}},
    {Long::version, "--version", "", {"the version of pelmora and of its picture libraries (also -V)", nullptr}},
    {Long::jobs, "--jobs", "=N",
     {"work N pictures at once (--jobs alone: one per core); the",
      "result is the one-at-a-time result"}},
    {Long::output_dir, "--output-dir", "=DIR",
     {"write every output into DIR, under the picture's own name", nullptr}},
    {Long::output_name, "--output-name", "=PAT",
     {"name each JPEG by PAT: %n the picture's name without its",
      "extension, %w the weight, %% a percent sign (%n-%w.jpg)"}},
    {Long::quiet, "--quiet", "", {"no progress lines on standard output", nullptr}},
    {Long::progress, "--progress", "", {"a meter on standard error when it is a terminal", nullptr}},
    {Long::posix_status, "--posix-status", "",
     {"exit status 0 when every word did its job, 2 when any failed", nullptr}},
    {Long::max_pixels, "--max-pixels", "=N",
     {"refuse pictures of more than N pixels (default 268435456)", nullptr}},
    {Long::auto_orient, "--auto-orient", "", {"turn pictures upright by their EXIF orientation first", nullptr}},
    {Long::keep_metadata, "--keep-metadata", "",
     {"carry each picture's colour profile and EXIF block into its JPEG", nullptr}},
};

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

// Digits and nothing else: a word a weight could be, or a count.
bool all_digits(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

const LongOption* find_long_option(std::string_view name) {
  for (const LongOption& option : long_options)
    if (name == option.name) return &option;
  return nullptr;
}

// The edit distance of two names (insertions, deletions, substitutions and swaps of
// two neighbours each cost 1), letters compared without their case.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const std::size_t w = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * w);
  for (std::size_t i = 0; i <= a.size(); ++i) d[i * w] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = fold(a[i - 1]) == fold(b[j - 1]);
      std::size_t best = std::min({d[(i - 1) * w + j] + 1, d[i * w + j - 1] + 1,
                                   d[(i - 1) * w + j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) && fold(a[i - 2]) == fold(b[j - 1]))
        best = std::min(best, d[(i - 2) * w + j - 2] + 1);
      d[i * w + j] = best;
    }
  return d.back();
}

bool names_an_existing_file(const char* word) {
  struct stat info {};
  return ::stat(word, &info) == 0 && !S_ISDIR(info.st_mode);
}

void refuse_unknown(const char* word, CommandLine& line) {
  const std::string hint = nearest_long_option(word);
  const std::string as_picture = shell_quoted(std::string{"./"} + word);
  if (!hint.empty() && !names_an_existing_file(word))
    console_error("pelmora: %s is not an option; did you mean %s?\n", word, hint.c_str());
  else if (!hint.empty())
    console_error("pelmora: %s is not an option; did you mean %s? (to name the picture, write %s,"
                  " or put it after a word --)\n", word, hint.c_str(), as_picture.c_str());
  else
    console_error("pelmora: %s is not an option (pelmora --help lists them; a picture whose name"
                  " begins with -- is written %s, or after a word --)\n", word, as_picture.c_str());
  line.refused = true;
}

void refuse_value(const char* word, CommandLine& line, const char* why) {
  console_error("pelmora: %s: %s\n", word, why);
  line.refused = true;
}

// Applies one long option; `value` is the text after '=', or null when there is none.
// `next` is the word after it when that word is still read for long options, else null.
void apply(const LongOption& option, const char* word, const char* value, const char* next,
           CommandLine& line) {
  long long n = 0;
  switch (option.id) {
    case Long::jobs:
      if (value == nullptr && next != nullptr && all_digits(next)) {
        // "--jobs 4" is a slip for --jobs=4 far more often than a weight of 4 after
        // --jobs; neither is guessed.
        console_error("pelmora: --jobs %s: write --jobs=%s to work %s pictures at once; a weight"
                      " after --jobs is written --jobs -- %s, or before --jobs\n",
                      next, next, next, next);
        line.refused = true;
      } else if (value == nullptr) {
        line.jobs = available_cores();
      } else if (read_count(value, 4096, &n)) {
        line.jobs = static_cast<int>(n);
      } else {
        refuse_value(word, line, "the number of pictures worked at once is a whole number from"
                                 " 1 to 4096, as in --jobs=8 (or --jobs alone for every core)");
      }
      return;
    case Long::output_dir:
      if (value == nullptr || *value == '\0')
        refuse_value(word, line, "name the folder, as in --output-dir=smoothed");
      else
        line.output_dir = value;
      return;
    case Long::output_name:
      if (const char* why = output_name_problem(value == nullptr ? "" : value))
        refuse_value(word, line, why);
      else
        line.output_name = value;
      return;
    case Long::max_pixels:
      if (value != nullptr && read_count(value, INT64_MAX, &n))
        max_pixels = n;
      else
        refuse_value(word, line, "the pixel budget is a whole number of pixels above 0,"
                                 " as in --max-pixels=500000000");
      return;
    default:
      break;
  }
  if (value != nullptr) {
    console_error("pelmora: %s: %s takes no value\n", word, option.name);
    line.refused = true;
    return;
  }
  switch (option.id) {
    case Long::help: line.help = true; break;
    case Long::version: line.version = true; break;
    case Long::quiet: console_quiet = true; break;
    case Long::progress: line.progress = true; break;
    case Long::posix_status: line.posix_status = true; break;
    case Long::auto_orient: auto_orient = true; break;
    case Long::keep_metadata: keep_metadata = true; break;
    default: break;
  }
}

}  // namespace

// "Nearest" is decided on the name before any '=', without regard to case:
//  1. a name that begins exactly one long option (at least "--" and two letters:
//     --out, --max) is that option;
//  2. otherwise the option at the least edit distance, when that distance is at most
//     a third of the option's name (without its "--"), and at least 1: a letter
//     left out, doubled, swapped or mistyped is caught (--ouput-dir, --jbos,
//     --quite), a different word (--fast, --verbose) is not.
// Of options equally near, the first in the table is named.
std::string nearest_long_option(std::string_view word) {
  const std::string_view name = word.substr(0, word.find('='));
  const LongOption* nearest = nullptr;
  if (name.size() >= 4 && name.starts_with("--")) {
    int beginning = 0;
    for (const LongOption& option : long_options)
      if (std::string_view{option.name}.size() > name.size() &&
          edit_distance(name, std::string_view{option.name}.substr(0, name.size())) == 0) {
        nearest = &option;
        ++beginning;
      }
    if (beginning != 1) nearest = nullptr;
  }
  if (nearest == nullptr) {
    std::size_t least = SIZE_MAX;
    for (const LongOption& option : long_options) {
      const std::size_t letters = std::strlen(option.name) - 2;
      const std::size_t d = edit_distance(name, option.name);
      if (d <= std::max<std::size_t>(1, letters / 3) && d < least) {
        least = d;
        nearest = &option;
      }
    }
  }
  return nearest == nullptr ? std::string{} : std::string{nearest->name} + nearest->value;
}

CommandLine read_long_options(int argc, char** argv) {
  CommandLine line;
  line.words.push_back(argc > 0 ? argv[0] : "pelmora");
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const char* word = argv[i];
    if (options_ended) {
      line.words.push_back(word);
    } else if (std::strcmp(word, "-h") == 0) {
      line.help = true;
    } else if (std::strcmp(word, "-V") == 0) {
      line.version = true;
    } else if (std::strncmp(word, "--", 2) != 0) {
      line.words.push_back(word);
    } else if (word[2] == '\0') {
      options_ended = true;
    } else {
      const char* equals = std::strchr(word, '=');
      const std::string_view name{word, equals == nullptr ? std::strlen(word)
                                                          : static_cast<std::size_t>(equals - word)};
      const LongOption* option = find_long_option(name);
      // The next word is looked at only for --jobs alone, and only while it is still
      // read for long options ("--jobs -- 4" gives every core and the weight 4).
      const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
      if (option == nullptr)
        refuse_unknown(word, line);
      else
        apply(*option, word, equals == nullptr ? nullptr : equals + 1, next, line);
    }
  }
  return line;
}

void print_long_options() {
  console_out("\nlong options, anywhere before a word -- (for the whole run):\n");
  for (const LongOption& option : long_options) {
    const std::string left = std::string{option.name} + option.value;
    console_out("  %-18s %s\n", left.c_str(), option.help[0]);
    if (option.help[1] != nullptr) console_out("  %-18s %s\n", "", option.help[1]);
  }
  console_out("exit status: 0 help, 1 every word did its job, 2 a word failed or the run was\n"
              "  refused; with --posix-status, 0 when every word did its job\n");
}

void print_version() {
  console_out("pelmora %s\n%s", PELMORA_VERSION, library_versions().c_str());
}
