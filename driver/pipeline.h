// The per-picture pipeline: read, trim, crop, turn, stretch, smooth, rescale, write.
#pragma once

#include <string>

// What became of one picture word.
struct PictureOutcome {
  bool read;    // the word named a readable picture
  bool failed;  // it was read, but a stage could not do its work or an output was not written
};

// One picture and where its outputs go.
struct PictureJob {
  const char* input;        // the picture's file
  std::string jpeg_output;  // the JPEG to write
  std::string ps_output;    // the EPS page to write when the postscript setting is on
};

// The per-picture pipeline, the one the command line, the tests and the fuzz
// targets all run: reads, trims, crops, turns, stretches, smooths, rescales and
// writes one picture with the settings in force, and judges every stage's result.
PictureOutcome run_pipeline(const PictureJob& job);

// --output-dir: the folder every output goes into, empty when they go beside their
// pictures. The folder is checked before any picture is read.
extern std::string output_dir;

// The job of a command-line word: its outputs named from the word and the weight
// (in the output folder, from the word's file name).
PictureJob job_for_word(const char* word);

// With an output folder: claims the outputs of a word that names a file. False,
// said on standard error, when an earlier word's picture (another file) claimed an
// output of the same name: the word is then not worked, so that it never writes
// over the earlier one's output.
bool claim_outputs(const char* word);

// run_pipeline on the job of a command-line word.
PictureOutcome process_picture(const char* in_file_name);

// 0 when the word named a readable picture (whatever happened after the read),
// 2 when it could not be read.
int smooth_an_image(const char* in_file_name);

// The JPEG name: the word with its last two characters replaced by the tens and
// units digits of the weight. A word shorter than two characters has no two
// characters to replace, so the digits are appended ("a" gives "a45").
std::string jpeg_output_name(const std::string& word, int weight);
// The word up to and including the first dot of its file name, the part after the
// last '/' (the word and a dot when that part has no dot).
std::string output_prefix(const std::string& word);
// The PostScript name: the prefix followed by "ps".
std::string ps_output_name(const std::string& word);

// True when both names exist and are the same file (device and inode), so that
// writing the second would destroy the first.
bool is_same_file(const char* a, const char* b);
