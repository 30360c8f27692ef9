// Runs one picture reader on a file the way the tests look at it: what it
// returned and printed, the record it left, and whether it left a file open.
#pragma once

#include <string>
#include <vector>

#include "base/image_types.h"

struct ReaderRun {
  int status = -1;
  std::string out;  // standard output during the read
  std::string err;  // standard error during the read
  std::string reason;  // why the read failed, as its word's line on standard error says
  int width = 0, height = 0, comps = 0;
  bool has_data = false;             // the record holds a pixel block
  std::vector<unsigned char> pixels;  // that block, whatever the status
  bool fds_balanced = false;         // the read left no file open
};

using ReaderFunction = int (*)(const char* filename, image_strct* img_data);

// grayscale and debug set those settings for the read (and are restored after);
// -1 leaves the setting as it is.
ReaderRun run_reader(ReaderFunction reader, const char* path, int grayscale = -1, int debug = -1);

int open_fd_count();
