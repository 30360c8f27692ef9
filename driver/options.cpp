#include "driver/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "base/console.h"
#include "base/word_failure.h"
#include "driver/pipeline.h"
#include "driver/shell_words.h"
#include "driver/tally.h"
#include "base/settings.h"
#include "base/image_types.h"

int comp_cmd(const char* inp_line, const char* cmd_line, int num_match) {
  int count = 0;
  while (inp_line[count] != '\0' && cmd_line[count] != '\0') {
    char c = inp_line[count];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != cmd_line[count]) break;
    ++count;
  }
  return count >= num_match ? 1 : 0;
}

int check_angle(int angle) {
  const int r = angle % 360;  // takes the sign of angle: every negative angle is rotate_0
  if (r <= 45) return rotate_0;
  if (r <= 135) return rotate_90;
  if (r <= 225) return rotate_180;
  return rotate_270;
}

bool read_int_word(const char* word, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(word, &end, 0);
  if (end == word) return false;
  // Saturate rather than wrap: a huge crop amount or weight stays huge.
  if (v > INT_MAX) *value = INT_MAX;
  else if (v < INT_MIN) *value = INT_MIN;
  else *value = static_cast<int>(v);
  return true;
}

bool read_float_word(const char* word, float* value) {
  return std::sscanf(word, "%f", value) == 1;
}

namespace {

// True when the word is the name of a file that is not a folder.
bool names_an_existing_file(const char* word) {
  struct stat info {};
  return ::stat(word, &info) == 0 && !S_ISDIR(info.st_mode);
}

// How an option takes its value and where it puts it.
enum class Store {
  flag_on,          // no value: the setting becomes 1
  count_up,         // no value: the setting grows by 1
  any_integer,      // an integer ("%i"), stored whatever it is
  integer_in_range, // an integer, stored when within the range
  real_in_range,    // a real number ("%f"), stored when within the range
  thousandths,      // a real number within the range, stored as v * 1000 + 0.5
  angle,            // an integer number of degrees, stored as a quarter turn
};

// One row per option. A value outside the range, or a value word that does not
// start with a number, leaves the setting as it is.
struct OptionRow {
  const char* keyword;
  int shortest;       // the word must match at least this many leading characters
  Store store;
  int* int_setting;   // the setting of every option but the two contrast breaks
  float* float_setting;
  double lowest = 0, highest = 0;
  bool lowest_excluded = false;  // the range starts just above `lowest`
  const char* example = "";      // a value it takes, for advice

  bool takes_value() const { return store != Store::flag_on && store != Store::count_up; }
  bool in_range(double v) const {
    return (lowest_excluded ? v > lowest : v >= lowest) && v <= highest;
  }
};

// Tried in this order; the first match decides. NaN is within no range.
const OptionRow option_table[] = {
    {"scale", 5, Store::thousandths, &scale_factor, nullptr, 0, 3, true, "0.5"},
    {"grayscale", 6, Store::flag_on, &gray_scale, nullptr},
    {"postscript", 8, Store::flag_on, &postscript, nullptr},
    {"crop_blank", 8, Store::flag_on, &crop_blank, nullptr},
    {"crop_trigger", 9, Store::any_integer, &crop_trigger, nullptr, 0, 0, false, "2"},
    {"contrast", 7, Store::flag_on, &contrast_correct_image, nullptr},
    {"upper_contrast", 8, Store::real_in_range, nullptr, &contrast_upper, 0, 100, false, "99"},
    {"lower_contrast", 8, Store::real_in_range, nullptr, &contrast_lower, 0, 100, true, "3"},
    {"rotate", 5, Store::angle, &image_rotation, nullptr, 0, 0, false, "90"},
    {"box", 3, Store::integer_in_range, &box_size, nullptr, 1, 10, false, "3"},
    {"quality", 4, Store::any_integer, &image_quality, nullptr, 0, 0, false, "75"},
    {"left", 4, Store::any_integer, &left_boarder, nullptr, 0, 0, false, "16"},
    {"right", 5, Store::any_integer, &right_boarder, nullptr, 0, 0, false, "16"},
    {"top", 3, Store::any_integer, &top_boarder, nullptr, 0, 0, false, "16"},
    {"debug", 4, Store::count_up, &debugging, nullptr},
    {"bottom", 6, Store::any_integer, &bottom_boarder, nullptr, 0, 0, false, "16"},
};

const OptionRow* find_option(const char* word) {
  for (const OptionRow& row : option_table)
    if (comp_cmd(word, row.keyword, row.shortest)) return &row;
  return nullptr;
}

// The option without a value: 1 taken.
int apply_flag(const OptionRow& row) {
  if (row.store == Store::count_up)
    ++*row.int_setting;
  else
    *row.int_setting = 1;
  return 1;
}

// The option with its value word: 1 when the setting took the value.
int apply_value(const OptionRow& row, const char* word) {
  int v = 0;
  float f = 0.0f;
  switch (row.store) {
    case Store::any_integer:
      if (!read_int_word(word, &v)) return 0;
      *row.int_setting = v;
      return 1;
    case Store::integer_in_range:
      if (!read_int_word(word, &v) || !row.in_range(v)) return 0;
      *row.int_setting = v;
      return 1;
    case Store::angle:
      if (!read_int_word(word, &v)) return 0;
      *row.int_setting = check_angle(v);
      return 1;
    case Store::real_in_range:
      if (!read_float_word(word, &f) || !row.in_range(f)) return 0;
      *row.float_setting = f;
      return 1;
    case Store::thousandths:
      if (!read_float_word(word, &f) || !row.in_range(f)) return 0;
      *row.int_setting = static_cast<int>(f * 1000 + 0.5);
      return 1;
    case Store::flag_on:
    case Store::count_up:
      break;
  }
  return 0;
}

// A picture whose name begins like a keyword ("boxer.jpg" is "box") is taken as
// the option, as keywords may be shortened; one that is taken as an option's
// value is lost as well. Both fail, with advice that mends the command line.
void refuse_picture_as_option(const char* word, const OptionRow& row) {
  if (!names_an_existing_file(word)) return;
  try {
    const std::string why = std::string{"taken as the option "} + row.keyword +
                            "; to name the picture, write " + shell_quoted(std::string{"./"} + word);
    say_word_failed(word, why.c_str());
  } catch (const std::bad_alloc&) {  // no memory for the advice: the plain fact
    say_word_failed(word, "taken as an option");
  }
  count_word(true);
}

// The value word is a picture. When the option word was a picture too (boxer.jpg
// before c.jpg), naming that one with ./ mends both; otherwise the option lacks its
// value, and ./ would not help: it would still be taken as the value.
void refuse_picture_as_value(const char* word, const char* option_word, const OptionRow& row) {
  if (!names_an_existing_file(word)) return;
  try {
    std::string why = std::string{"taken as the value of "} + row.keyword;
    if (names_an_existing_file(option_word))
      why += " (" + std::string{option_word} + " was taken as that option); write " +
             shell_quoted(std::string{"./"} + option_word) + " and both are pictures";
    else
      why += "; give " + std::string{row.keyword} + " a value before it, as in " + row.keyword + " " +
             row.example + " " + shell_quoted(word);
    say_word_failed(word, why.c_str());
  } catch (const std::bad_alloc&) {  // no memory for the advice: the plain fact
    say_word_failed(word, "taken as an option's value");
  }
  count_word(true);
}

}  // namespace

bool start_bare_word(const char* word) {
  forget_failures();
  console_out("search for %s\n", word);
  if (claim_outputs(word)) return true;
  say_word_failed(word);
  return false;
}

// A word is first tried as a picture; what the read noted is the reason for a word
// that names a file. A word that names none is said as what it failed to be.
BareWord finish_bare_word(const char* word) {
  forget_failures();
  const PictureOutcome picture = process_picture(word);
  if (picture.read) {
    if (picture.failed) say_word_failed(word);
    return {1, picture.failed};
  }
  const bool names_a_file = names_an_existing_file(word);
  int weight = 0;
  if (!read_int_word(word, &weight)) {
    console_out("unknown config. file command: %s\n", word);
    if (names_a_file) {
      say_word_failed(word);
    } else {
      struct stat info {};
      const std::string why = ::stat(word, &info) == 0 && S_ISDIR(info.st_mode)
                                  ? std::string{"it is a folder"}
                                  : std::string{failure_noted() ? noted_failures() : "no such file"};
      say_word_failed(word, (why + ", and it is no option or weight").c_str());
    }
    return {0, true};
  }
  if (weight < 1 || weight > 99) {
    console_out("center weight %i must be < 100 and > 0\n", weight);
    if (!names_a_file) forget_failures();  // it was meant as a weight
    note_failure("center weight %i must be < 100 and > 0", weight);
    say_word_failed(word);
    return {0, true};
  }
  center_weight = weight;
  // A file that cannot be read fails even when its name also reads as a weight.
  if (names_a_file) say_word_failed(word);
  forget_failures();
  return {1, names_a_file};
}

bool is_option_word(const char* word) { return find_option(word) != nullptr; }

WordSettings current_word_settings() {
  WordSettings settings;
  settings.ints.push_back(center_weight);
  for (const OptionRow& row : option_table) {
    if (row.int_setting != nullptr) settings.ints.push_back(*row.int_setting);
    if (row.float_setting != nullptr) settings.floats.push_back(*row.float_setting);
  }
  return settings;
}

void apply_word_settings(const WordSettings& settings) {
  std::size_t i = 0, f = 0;
  if (i < settings.ints.size()) center_weight = settings.ints[i++];
  for (const OptionRow& row : option_table) {
    if (row.int_setting != nullptr && i < settings.ints.size()) *row.int_setting = settings.ints[i++];
    if (row.float_setting != nullptr && f < settings.floats.size()) *row.float_setting = settings.floats[f++];
  }
}

namespace {

// A word that is no option: first a picture, then perhaps a centre weight. It did
// its job when it was a picture and all of its outputs were written, or when it
// set the weight; a word that names a file is a picture word, so a file that
// cannot be read has failed even when its name also reads as a weight.
int handle_bare_word(const char* word) {
  if (!start_bare_word(word)) {
    count_word(true);
    return 0;
  }
  const BareWord done = finish_bare_word(word);
  count_word(done.failed);
  return done.taken;
}

}  // namespace

int check_arg(const char* const* arguement, int* n, int max) {
  const char* word = arguement[*n];
  const OptionRow* row = find_option(word);
  if (row == nullptr) {
    // Memory that cannot be had for a picture word's books (its names, its lines)
    // fails that word; the picture's own work fails within run_pipeline.
    try {
      return handle_bare_word(word);
    } catch (const std::bad_alloc&) {
      say_word_failed(word, "working the picture failed (no memory); nothing was written for it");
      count_word(true);
      return 0;
    }
  }
  refuse_picture_as_option(word, *row);
  if (!row->takes_value()) return apply_flag(*row);
  if (*n + 1 >= max) return 0;  // a value option as the last word changes nothing
  ++*n;                          // the value word is consumed whatever it holds
  refuse_picture_as_value(arguement[*n], word, *row);
  return apply_value(*row, arguement[*n]);
}

void print_help_text() {
  static const char* const lines[] = {
      "\npelmora <options> picture_file <more_pictures>",
      " options: contrast, grayscale, postscript, crop_blank,# (center_weight)",
      "        : crop_trigger, debug, quality (1..99)",
      " options: <left|right|top|bottom|box #>",
      " options: scale # (# is the factor 0.01 .. 3.0)",
      " options: upper_contrast #, lower_contrast #",
      "default weight = 70, out_file = infile + modified extension",
      " ie pelmora 45 mountain.jpg  the out_file will be mountain.j45",
      " The box is the box to smooth over, default is 3 * 3",
      " the left,right,top,bottom arguements allow you to crop the image",
      " ie pelmora bikes.jpg top 10 left 5  would crop 10 pixels from the top and 5",
      " pixels from the bottom.  The cropping should occure on 16 pixel boundaries",
      " to prevent extra errors from being added to the JPEG image",
      "This program reads a image files (color or grayscale), and smooths",
      " the pixels based upon a center weigth.  The center weight is the",
      " amount of weight to put on the center pixel.  The remainder is taken",
      " from the surrounding 8 pixels (ie 3 * 3 cell smoothing)",
      "Contrast is for contrast enhancement for printing; defaults are 3%, 99%",
      "JPEG, GIF, BMP, Targa images supported",
  };
  for (const char* line : lines) console_out("%s\n", line);
}

void help_msg() {
  print_help_text();
  std::exit(0);
}

int option_value_words(const char* word) {
  const OptionRow* row = find_option(word);
  if (row == nullptr) return -1;
  return row->takes_value() ? 1 : 0;
}
