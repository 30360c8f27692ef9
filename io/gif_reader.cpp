#include "io/gif_reader.h"

#include <cstdio>

int read_GIF_file(const char* filename, image_strct*) {
  std::printf("GIF pictures cannot be read yet: %s\n", filename);
  return 999;
}
