// The names of a picture's outputs, and the run's guard over them: no output of a
// run replaces a file that a word of the run names, or an output an earlier word of
// the run wrote for another picture.
#pragma once

#include <string>

// One picture and where its outputs go.
struct PictureJob {
  const char* input;        // the picture's file
  std::string jpeg_output;  // the JPEG to write
  std::string ps_output;    // the EPS page to write when the postscript setting is on
};

// The JPEG name: the word with the last two characters of its file name (the part
// after the last '/') replaced by the tens and units digits of the weight. A file
// name shorter than two characters has no two characters to replace, so the digits
// are appended ("a" gives "a45", "sub/b" gives "sub/b45").
std::string jpeg_output_name(const std::string& word, int weight);
// The word up to and including the first dot of its file name, the part after the
// last '/' (the word and a dot when that part has no dot).
std::string output_prefix(const std::string& word);
// The PostScript name: the prefix followed by "ps".
std::string ps_output_name(const std::string& word);

// --output-dir: the folder every output goes into, empty when they go beside their
// pictures. The folder is checked before any picture is read.
extern std::string output_dir;

// --output-name=PATTERN: the JPEG's file name made from a pattern, empty for the
// usual names. In the pattern %n is the picture's file name without its last
// extension, %w the weight's two digits and %% a percent sign.
extern std::string output_name;
// Why a pattern cannot name outputs (it lacks %n, holds a '%' followed by anything
// but n, w or %, or a '/'), or null when it can.
const char* output_name_problem(const std::string& pattern);
// The file name the pattern makes for a picture's file name and the weight.
std::string patterned_name(const std::string& pattern, const std::string& file_name, int weight);
// The EPS page beside a patterned JPEG: its name with ".ps" in place of the last
// extension of its file name (".ps" added when it has none).
std::string page_name_for(const std::string& jpeg_name);

// The job of a command-line word: its outputs named from the word and the weight,
// by the pattern when there is one, beside the picture or in the output folder.
PictureJob job_for_word(const char* word);

// Notes the files the words of the run name (every word, whatever the word loop
// makes of it, that names an existing file other than a folder), before any word is
// worked: no output of the run may replace one of them.
void note_named_files(const char* const* words, int count);

// Claims the outputs of a word that names a file (or an earlier word's output).
// False, noted for the word's line, when one would replace a file a word of the run
// names, or an output an earlier word claimed for its picture (another file) and
// wrote, or when its EPS page and its JPEG would be one file: the word is then not
// worked. The words that share a file with it must be done (a batch waits). An output
// that is the word's own picture is left to the pipeline, which refuses to write it.
bool claim_outputs(const char* word);
