#include "image/crop.h"

#include <cstdio>

int crop_image(image_strct*, int, int, int, int) {
  std::printf("cropping is not available yet\n");
  return 1;
}
int crop_blank_boarders(image_strct*, int) {
  std::printf("blank-border removal is not available yet\n");
  return 1;
}
