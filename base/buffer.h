// Pixel blocks of image records, and the shared colour map.
#pragma once

#include <cstddef>

#include "base/image_types.h"

// The palette the GIF, BMP and Targa readers fill; meaningful only during a read.
extern color_map_strct image_color_map;

// 0 made, 1 null record, 2 zero (or negative) byte count, 3 no memory or a
// byte count that does not fit a signed 32-bit int.
int create_buffer(image_strct* image_buffer, int image_width, int image_height,
                  int num_components);
// As create_buffer, with the same lines and results, but the block is left as the
// heap gives it: for a reader that makes each row white itself just before it reads
// it, and the rows it never reached white when it stops, which saves a pass over
// the memory.
int create_buffer_for_reader(image_strct* image_buffer, int image_width, int image_height,
                             int num_components);
int destroy_buffer(image_strct* image_buffer);
// What create_buffer prints and returns for a record without a block, up to the
// allocation, without allocating: 0 it would allocate, 2 zero (or negative) byte
// count, 3 a byte count it refuses. For code that makes such a block another way.
int announce_buffer(int image_width, int image_height, int num_components);

// A pixel block of count bytes from the heap (released with free()), or null.
// Big blocks are backed by huge pages where the system offers them.
unsigned char* allocate_pixel_block(std::size_t count);
// Asks the system to give bytes from..to of a block from allocate_pixel_block (of
// count bytes) their memory now, without touching them, as a first write would; what
// cannot be asked (a small block, an older system) is left to the first write. The
// bytes are unchanged, and another thread may write the block meanwhile.
void make_block_pages(unsigned char* block, std::size_t count, std::size_t from, std::size_t to);

// Empties the shared colour map: every entry black, none in use. Each reader calls
// it first, so a picture never shows colours an earlier one left behind.
void clear_color_map();

// 1 when every entry in use is gray within delta, else 3 (the component count).
int is_map_grey(const color_map_strct* c_map, int delta);
void convert_map_to_gray(color_map_strct* c_map);
// The colour map's brightness rule for one colour: 0.299 R + 0.587 G + 0.114 B + 0.5,
// through single precision, truncated, at most 255. Colour pictures read under
// grayscale by our own readers are turned gray by it, pixel by pixel.
unsigned char gray_of_rgb(int r, int g, int b);
