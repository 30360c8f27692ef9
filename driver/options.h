// The command-line interpreter: option keywords, their values, and bare words.
#pragma once

#include <vector>

// 1 when word matches keyword in at least its first num_match characters
// (the word's ASCII capitals folded to lower case), else 0.
int comp_cmd(const char* inp_line, const char* cmd_line, int num_match);

// Maps degrees to a rotating_pictures value.
int check_angle(int angle);

// Handles arguement[*n]; an option with a value advances *n to the value word.
// 1 when the word was taken, 0 when it was refused.
int check_arg(const char* const* arguement, int* n, int max);

// A word that is no option, in two halves: the word loop's own (the "search for"
// line; the claim of the word's outputs, refused when one would replace a file of
// the run, claim_outputs) and the picture's (read it
// and work it, or take the word as a weight). check_arg runs both; a batch runs
// the second in a worker.
bool start_bare_word(const char* word);
struct BareWord {
  int taken;    // check_arg's result: 1 a picture or a weight, 0 refused
  bool failed;  // the word did not do its job
};
BareWord finish_bare_word(const char* word);

// The settings the words of a run change (every option's and the centre weight),
// as values: a batch hands them to the worker of each picture word. Taken from
// the option table, so a new option's setting travels with the others.
struct WordSettings {
  std::vector<int> ints;
  std::vector<float> floats;
};
WordSettings current_word_settings();
void apply_word_settings(const WordSettings& settings);

// True when the word is taken as an option keyword.
bool is_option_word(const char* word);

// -1 when the word is no option keyword, else how many value words the option takes.
int option_value_words(const char* word);

// Prints the help text.
void print_help_text();
// Prints the help text and ends the program with status 0.
[[noreturn]] void help_msg();

// Reads a word as "%i" does (sign, 0x hex, leading-0 octal, trailing text
// ignored). False when the word does not start with a number. Values beyond
// the int range saturate at INT_MIN / INT_MAX.
bool read_int_word(const char* word, int* value);
// Reads a word as "%f" does into a float; false when it does not start with a number.
bool read_float_word(const char* word, float* value);
