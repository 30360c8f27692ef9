#include "image/scale.h"

int scale_image(image_strct*, image_strct*, int) { return 99; }
