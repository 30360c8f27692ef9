// Long options: words such as --jobs=4, taken out of the command line wherever they
// stand (up to a word "--", after which every word is handled by the word grammar)
// before the words are handled. They apply to the whole run. Every other word goes
// on, in its order, to check_arg. Two short forms stand for long options: -h for
// --help and -V for --version.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct CommandLine {
  std::vector<const char*> words;  // argv[0], then the words for check_arg
  bool refused = false;            // an unknown long option, a value an option cannot
                                   // take, or --jobs followed by a number: no word is
                                   // handled and the run ends with status 2
  bool help = false;               // --help, -h
  bool version = false;            // --version, -V
  bool progress = false;           // --progress
  bool posix_status = false;       // --posix-status
  int jobs = 1;                    // --jobs=N: pictures worked at once
  std::string output_dir;          // --output-dir=DIR, empty when not given
  std::string output_name;         // --output-name=PATTERN, empty when not given
};

// Reads the long options (the pixel budget and --quiet take effect at once) and
// returns the words that are left. Unknown options and bad values are reported on
// standard error as they are found, and refuse the run.
CommandLine read_long_options(int argc, char** argv);

// The lines --help adds after the help text.
void print_long_options();
// What --version prints.
void print_version();

// The long option nearest to a word that is none, as "--output-dir=DIR", or ""
// when none is near enough to be what was meant (the rule is in long_options.cpp).
std::string nearest_long_option(std::string_view word);
