// One-page Encapsulated PostScript output with a run-length encoded image.
#pragma once

#include "base/image_types.h"

// 0 written; 1 the file cannot be created; 2 max_val is 512 or more; 3 max_val
// is below 8; 4 a write or the close failed (the incomplete file is removed);
// 5 the record holds no picture (null, no pixel block, no rows or columns) and
// no file is created.
int write_ps(image_strct* img_data, const char* file_name);

// The encoder behind write_ps, writing to the file write_ps has open: putinit
// writes the header and prolog and resets the encoder; each row string is its
// samples through rleputxelval, then rleflush; rleputrest ends the file.
void putinit(const char* name, int cols, int rows, int padright, int bps, float scale, int dpi,
             int pagewid, int pagehgt, int color_img);
void rleputxelval(int xv);
void rleputitem();
void rleputbuffer();
void rleflush();
void putitem();
void rleputrest();
