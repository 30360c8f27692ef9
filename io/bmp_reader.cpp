#include "io/bmp_reader.h"

#include <cstdio>

int read_BMP_file(const char* filename, image_strct*) {
  std::printf("BMP pictures cannot be read yet: %s\n", filename);
  return 999;
}
