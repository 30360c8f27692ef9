#include "image/rotate.h"

#include <cstdio>

int rotate_image(image_strct*, int) {
  std::printf("rotation is not available yet\n");
  return 1;
}
