// What a picture carries beside its samples, and the two run-wide options that use it:
// --auto-orient turns a picture upright by its EXIF orientation before any stage, and
// --keep-metadata carries its colour profile and EXIF block into the output JPEG.
#pragma once

#include <cstdint>
#include <vector>

extern bool auto_orient;    // --auto-orient
extern bool keep_metadata;  // --keep-metadata

// Filled by the reader of the picture in hand and emptied at the start of every
// read, so nothing of one picture reaches the output of the next.
struct PictureMetadata {
  int exif_orientation = 0;               // 1-8 from the EXIF block, 0 when it has none
  std::vector<std::uint8_t> icc_profile;  // the whole profile (kept only with --keep-metadata)
  std::vector<std::uint8_t> exif;         // an APP1 payload, "Exif\0\0" first (likewise)
};
extern PictureMetadata picture_metadata;

void clear_picture_metadata();
