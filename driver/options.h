// The command-line interpreter: option keywords, their values, and bare words.
#pragma once

// 1 when word matches keyword in at least its first num_match characters
// (the word's ASCII capitals folded to lower case), else 0.
int comp_cmd(const char* inp_line, const char* cmd_line, int num_match);

// Maps degrees to a rotating_pictures value.
int check_angle(int angle);

// Handles arguement[*n]; an option with a value advances *n to the value word.
// 1 when the word was taken, 0 when it was refused.
int check_arg(const char* const* arguement, int* n, int max);

// Prints the usage text and ends the program with status 0.
[[noreturn]] void help_msg();

// Reads a word as "%i" does (sign, 0x hex, leading-0 octal, trailing text
// ignored). False when the word does not start with a number. Values beyond
// the int range saturate at INT_MIN / INT_MAX.
bool read_int_word(const char* word, int* value);
// Reads a word as "%f" does into a float; false when it does not start with a number.
bool read_float_word(const char* word, float* value);
