#include "io/targa_reader.h"

#include <cstdio>

int read_TARGA_file(const char* filename, image_strct*) {
  std::printf("TARGA pictures cannot be read yet: %s\n", filename);
  return 999;
}
