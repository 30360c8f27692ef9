// Quarter, half and three-quarter turns (clockwise).
#pragma once

#include <cstddef>
#include <vector>

#include "base/image_types.h"

// rotation_angle is rotate_90, rotate_180 or rotate_270; any other value does nothing.
// 0 done or nothing to do, 1 null record, 2 no pixels, 3 no memory.
int rotate_image(image_strct* image_buffer, int rotation_angle);

// Turns a picture into the block of the turned picture as its rows arrive, top
// row first, with exactly the placement of rotate_image: a JPEG's rows can go
// straight into the turned block, with no block of the unturned picture. Quarter
// turns gather a band of rows and write each turned row's part of it in one run.
class RowTurner {
 public:
  // A width x height picture of comps samples per pixel turned by rotation_angle
  // (rotate_90, rotate_180 or rotate_270) into out, which holds the turned picture.
  RowTurner(unsigned char* out, int width, int height, int comps, int rotation_angle);
  // Places the next row (width * comps samples).
  void add_row(const unsigned char* row);
  // Or, with no copy: the next row is written where row_slot() says (width * comps
  // samples), then row_placed() places it.
  unsigned char* row_slot();
  void row_placed();
  // Places the rows still gathered; call once after the last row.
  void finish();

  // Or, with rows gathered elsewhere (another thread's band): places count whole rows
  // (width * comps samples each, contiguous, followed by band_slack() readable bytes),
  // the picture's rows first_row onward. Rows may come in any order, each once; this
  // writes only those rows' places in the turned block and keeps no state, so one
  // thread may place while another gathers the next band.
  void place_rows(const unsigned char* rows, std::size_t first_row, std::size_t count) const;
  // Rows a band should hold for the quickest turn.
  std::size_t band_height() const { return band_height_; }
  // A band is read 16 bytes at a time from a pixel's first sample: slack after its last row.
  static constexpr std::size_t band_slack() { return 16; }

 private:
  void flush_band();
  void turn_band(const unsigned char* band, std::size_t first_row, std::size_t band_rows) const;
  void reverse_row(const unsigned char* row, std::size_t r) const;

  unsigned char* out_;
  std::size_t width_, height_, comps_;
  int angle_;
  bool vectors_ = false;  // three-sample pixels turned by the vector kernel
  std::size_t band_height_ = 0;
  std::size_t band_first_ = 0;  // the picture row of the band's first row
  std::size_t band_rows_ = 0;
  std::size_t next_row_ = 0;
  std::vector<unsigned char> band_;
};
