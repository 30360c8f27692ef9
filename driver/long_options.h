// Long options: words such as --max-pixels=N, taken out of the command line
// wherever they stand (up to a word "--") before the words are handled. They
// apply to the whole run. Every other word goes on, in its order, to the word
// grammar of check_arg.
#pragma once

#include <vector>

struct CommandLine {
  std::vector<const char*> words;  // argv[0], then the words for check_arg
  int unknown_options = 0;         // words beginning with -- that are no long option
  bool usage_error = false;        // a long option with a value it cannot take
};

// Reads the long options into the settings they set (the pixel budget) and
// returns the words that are left. Unknown options and bad values are reported
// on standard error as they are found.
CommandLine read_long_options(int argc, char** argv);
