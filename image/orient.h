// Turning and mirroring a picture upright by its EXIF orientation (--auto-orient).
#pragma once

#include "base/image_types.h"

// Lays the picture out as orientation 1-8 says it is to be shown: 2 mirrored left to
// right, 3 turned 180 degrees, 4 mirrored top to bottom, 5 mirrored along the
// diagonal from the top left, 6 turned 90 degrees clockwise, 7 mirrored along the
// other diagonal, 8 turned 90 degrees counter-clockwise; 1 and other values leave it
// as it is. 0 done, 3 no memory for a turned block (the picture is unchanged).
int orient_image(image_strct* img, int orientation);
