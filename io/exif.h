// The one EXIF fact pelmora acts on: the Orientation of a picture's first EXIF block.
// Read by hand and bounded: every offset is checked against the block, only IFD0 is
// looked at (no chain of directories is followed, so nothing can loop), and a block
// that is malformed anywhere on that path has no orientation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The Orientation (1-8) of an APP1 payload that begins "Exif\0\0": IFD0's entry
// 0x0112 of type SHORT and count 1. 0 when the block is no EXIF block, is cut or
// malformed, points outside itself, or holds no such entry or another value.
int exif_orientation(const std::uint8_t* block, std::size_t size);

// Sets that entry to 1 in place (an output turned upright says so). False when the
// block has no valid orientation entry; the block is then left as it was.
bool set_exif_orientation_upright(std::vector<std::uint8_t>& block);

// The orientation of a picture's EXIF data into picture_metadata, given as an APP1
// payload ("Exif\0\0" first) or as the bare TIFF structure that PNG's eXIf and
// WebP's EXIF chunks hold. Without --auto-orient a picture with an orientation of 2-8
// is said to be read as stored, once, on standard error.
void take_exif_orientation(const std::uint8_t* data, std::size_t size, const char* filename);

// A few words for what an orientation asks a viewer to do ("turned 90 degrees
// clockwise"); "as stored" for 1 and for values outside 1-8.
const char* orientation_words(int orientation);
