// The records and enumerations every part of pelmora exchanges.
#pragma once

// One in-memory picture. `data` holds x_size * y_size * num_components
// samples: rows top first, pixels left to right, colour pixels as R, G, B.
struct image_strct {
  int image_type;        // reserved: never set or read
  int num_input_colors;  // reserved: never set or read
  int x_size;
  int y_size;
  int num_components;  // 1 gray, 3 RGB
  int max_val;         // 256 in every record that holds pixels
  unsigned char* data; // null when the record is empty
};

// A palette of at most 256 entries: c_map[0] red, c_map[1] green, c_map[2] blue.
struct color_map_strct {
  int map_size;
  int c_map[3][256];
};

enum all_image_types {
  IMAGE_ERROR = 0,
  UNKNOWN_IMAGE = 1,
  GIF_IMAGE = 2,
  PPM_IMAGE = 3,
  RLE_IMAGE = 4,
  TARGA_IMAGE = 5,
  JPEG_IMAGE = 6,
  BMP_IMAGE = 7,
  PNG_IMAGE = 8,
  WEBP_IMAGE = 9,
  HEIF_IMAGE = 10,
  TIFF_IMAGE = 11,
  JXL_IMAGE = 12,
};

enum rotating_pictures { rotate_0 = 0, rotate_90 = 1, rotate_180 = 2, rotate_270 = 3 };

enum scaling_params { PROPORTIONAL_SCALE = 0, FILL_SCALE = 1 };
