#include "io/ps_writer.h"

#include <cstdio>

int write_ps(image_strct*, const char* file_name) {
  std::fprintf(stderr, "PostScript output is not available yet: %s not written\n", file_name);
  return 1;
}
