#include "base/metadata.h"

bool auto_orient = false;
bool keep_metadata = false;
PictureMetadata picture_metadata;

void clear_picture_metadata() {
  picture_metadata.exif_orientation = 0;
  // Emptied and given back: a large profile of one picture is not held for the run.
  std::vector<std::uint8_t>().swap(picture_metadata.icc_profile);
  std::vector<std::uint8_t>().swap(picture_metadata.exif);
}
