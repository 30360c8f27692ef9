#include "driver/options.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/console.h"
#include "driver/pipeline.h"
#include "driver/tally.h"
#include "driver/settings.h"
#include "image/image_types.h"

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

enum class Keyword {
  scale, grayscale, postscript, crop_blank, crop_trigger, contrast, upper_contrast,
  lower_contrast, rotate, box, quality, left, right, top, debug, bottom, none
};

struct KeywordEntry {
  const char* text;
  int shortest;
  Keyword key;
  bool takes_value;
};

// Tried in this order; the first match decides.
constexpr KeywordEntry keyword_table[] = {
    {"scale", 5, Keyword::scale, true},
    {"grayscale", 6, Keyword::grayscale, false},
    {"postscript", 8, Keyword::postscript, false},
    {"crop_blank", 8, Keyword::crop_blank, false},
    {"crop_trigger", 9, Keyword::crop_trigger, true},
    {"contrast", 7, Keyword::contrast, false},
    {"upper_contrast", 8, Keyword::upper_contrast, true},
    {"lower_contrast", 8, Keyword::lower_contrast, true},
    {"rotate", 5, Keyword::rotate, true},
    {"box", 3, Keyword::box, true},
    {"quality", 4, Keyword::quality, true},
    {"left", 4, Keyword::left, true},
    {"right", 5, Keyword::right, true},
    {"top", 3, Keyword::top, true},
    {"debug", 4, Keyword::debug, false},
    {"bottom", 6, Keyword::bottom, true},
};

const KeywordEntry* find_keyword(const char* word) {
  for (const KeywordEntry& entry : keyword_table)
    if (comp_cmd(word, entry.text, entry.shortest)) return &entry;
  return nullptr;
}

// An integer setting taken whatever its value, left alone when the word is no number.
int store_int(const char* word, int* setting) {
  int v = 0;
  if (!read_int_word(word, &v)) return 0;
  *setting = v;
  return 1;
}

// The options that read a real number, and rotate and box, also leave their
// setting alone when the value word does not start with a number.
int apply_value(Keyword key, const char* word) {
  float f = 0.0f;
  int v = 0;
  switch (key) {
    case Keyword::scale:
      if (!read_float_word(word, &f) || !(f > 0 && f <= 3)) return 0;
      scale_factor = static_cast<int>(f * 1000 + 0.5);
      return 1;
    case Keyword::upper_contrast:
      if (!read_float_word(word, &f) || !(f >= 0 && f <= 100)) return 0;
      contrast_upper = f;
      return 1;
    case Keyword::lower_contrast:
      if (!read_float_word(word, &f) || !(f > 0 && f <= 100)) return 0;
      contrast_lower = f;
      return 1;
    case Keyword::rotate:
      if (!read_int_word(word, &v)) return 0;
      image_rotation = check_angle(v);
      return 1;
    case Keyword::box:
      if (!read_int_word(word, &v) || v < 1 || v > 10) return 0;
      box_size = v;
      return 1;
    case Keyword::crop_trigger: return store_int(word, &crop_trigger);
    case Keyword::quality: return store_int(word, &image_quality);
    case Keyword::left: return store_int(word, &left_boarder);
    case Keyword::right: return store_int(word, &right_boarder);
    case Keyword::top: return store_int(word, &top_boarder);
    case Keyword::bottom: return store_int(word, &bottom_boarder);
    default: return 0;
  }
}

int apply_flag(Keyword key) {
  switch (key) {
    case Keyword::grayscale: gray_scale = 1; break;
    case Keyword::postscript: postscript = 1; break;
    case Keyword::crop_blank: crop_blank = 1; break;
    case Keyword::contrast: contrast_correct_image = 1; break;
    case Keyword::debug: ++debugging; break;
    default: return 0;
  }
  return 1;
}

// A word that is no option: first a picture, then perhaps a centre weight. It did
// its job when it was a picture and all of its outputs were written, or when it
// set the weight; a word that names a file is a picture word, so a file that
// cannot be read has failed even when its name also reads as a weight.
int handle_bare_word(const char* word) {
  std::printf("search for %s\n", word);
  const PictureOutcome picture = process_picture(word);
  if (picture.read) {
    count_word(picture.failed);
    return 1;
  }
  const bool names_a_file = names_an_existing_file(word);
  int weight = 0;
  if (!read_int_word(word, &weight)) {
    std::printf("unknown config. file command: %s\n", word);
    count_word(true);
    return 0;
  }
  if (weight < 1 || weight > 99) {
    std::printf("center weight %i must be < 100 and > 0\n", weight);
    count_word(true);
    return 0;
  }
  center_weight = weight;
  count_word(names_a_file);
  return 1;
}

// A picture whose name begins like a keyword ("boxer.jpg" is "box") is taken as
// the option, as keywords may be shortened; one that is taken as an option's
// value is lost as well. Both are said and count as failed words.
void warn_if_a_picture(const char* word, const char* taken_as, const char* keyword) {
  if (!names_an_existing_file(word)) return;
  console_error("pelmora: %s is taken as %s %s; to name the picture, write ./%s\n", word, taken_as,
                keyword, word);
  count_word(true);
}

}  // namespace

int check_arg(const char* const* arguement, int* n, int max) {
  const char* word = arguement[*n];
  const KeywordEntry* entry = find_keyword(word);
  if (entry == nullptr) return handle_bare_word(word);
  warn_if_a_picture(word, "the option", entry->text);
  if (!entry->takes_value) return apply_flag(entry->key);
  if (*n + 1 >= max) return 0;  // a value option as the last word changes nothing
  ++*n;                          // the value word is consumed whatever it holds
  warn_if_a_picture(arguement[*n], "the value of", entry->text);
  return apply_value(entry->key, arguement[*n]);
}

void help_msg() {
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
  for (const char* line : lines) std::printf("%s\n", line);
  std::exit(0);
}
