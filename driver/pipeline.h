// The per-picture pipeline: read, trim, crop, turn, stretch, smooth, rescale, write.
#pragma once

#include <string>

#include "driver/outcome.h"
#include "driver/output_names.h"


// The per-picture pipeline, the one the command line, the tests and the fuzz
// targets all run: reads, trims, crops, turns, stretches, smooths, rescales and
// writes one picture with the settings in force, and judges every stage's result.
PictureOutcome run_pipeline(const PictureJob& job);

// run_pipeline on the job of a command-line word.
PictureOutcome process_picture(const char* in_file_name);

// 0 when the word named a readable picture (whatever happened after the read),
// 2 when it could not be read.
int smooth_an_image(const char* in_file_name);
