#include "image/contrast.h"

#include <cstdio>

int contrast_correct(image_strct*, float, float) {
  std::printf("contrast correction is not available yet\n");
  return 1;
}
