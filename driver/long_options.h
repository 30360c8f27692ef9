// Long options: words such as --jobs=4, taken out of the command line wherever they
// stand (up to a word "--", after which every word is handled by the word grammar)
// before the words are handled. They apply to the whole run. Every other word goes
// on, in its order, to check_arg.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
  std::vector<const char*> words;  // argv[0], then the words for check_arg
  int unknown_options = 0;         // words beginning with -- that are no long option
  bool usage_error = false;        // a long option with a value it cannot take
  bool help = false;               // --help
  bool version = false;            // --version
  bool progress = false;           // --progress
  int jobs = 1;                    // --jobs=N: pictures worked at once
  std::string output_dir;          // --output-dir=DIR, empty when not given
};

// Reads the long options (the pixel budget and --quiet take effect at once) and
// returns the words that are left. Unknown options and bad values are reported on
// standard error as they are found.
CommandLine read_long_options(int argc, char** argv);

// The lines --help adds after the help text.
void print_long_options();
// What --version prints.
void print_version();
