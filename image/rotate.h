// Quarter, half and three-quarter turns (clockwise).
#pragma once

#include <cstddef>
#include <vector>

#include "base/image_types.h"

// rotation_angle is rotate_90, rotate_180 or rotate_270; any other value does nothing.
// 0 done or nothing to do, 1 null record, 2 no pixels, 3 no memory.
int rotate_image(image_strct* image_buffer, int rotation_angle);

// A quarter turn's block laid out in strips instead of rows, for a turned picture that
// is only read in order, a strip at a time (by the JPEG encoder): each band of rows
// is then written front to back in runs of a strip's size, where a turned row's part
// of a band is 15 000 bytes from the next row's in a 5000-pixel picture. Strip s holds
// turned rows [8s, 8s + 8) (fewer in the last strip), band after band; within a
// band's part (a tile), each of the strip's turned rows has its run of the band's
// pixels. The block is exactly as big as the turned picture.
struct TurnedStrips {
  static constexpr std::size_t rows = 8;  // turned rows of a strip
  std::size_t width = 0;   // pixels of a turned row (the unturned picture's height)
  std::size_t height = 0;  // turned rows (the unturned picture's width)
  std::size_t band = 0;    // unturned rows of a band: the pixels of a tile's run
  bool clockwise = true;
  // Turned rows first to first + count - 1, which lie in one strip (first a multiple
  // of `rows`, count at most `rows`), into dst, dst + stride and on (three samples a pixel).
  void gather(const unsigned char* block, std::size_t first, std::size_t count, unsigned char* dst,
              std::size_t stride) const;
};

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
  // Lays the turned block out in strips (TurnedStrips) instead of rows, before any row
  // is placed. Only a quarter turn of three-sample pixels with the vector kernel can:
  // false, and rows stay, for any other. Bands given to place_rows must then start on
  // a multiple of band_height() and hold band_height() rows, but for the picture's last.
  bool lay_out_in_strips();
  TurnedStrips strips() const;
  // Rows a band should hold for the quickest turn.
  std::size_t band_height() const { return band_height_; }
  // A band is read 16 bytes at a time from a pixel's first sample: slack after its last row.
  static constexpr std::size_t band_slack() { return 16; }

 private:
  void flush_band();
  void turn_band(const unsigned char* band, std::size_t first_row, std::size_t band_rows) const;
  void turn_band_into_strips(const unsigned char* band, std::size_t first_row, std::size_t band_rows) const;
  void reverse_row(const unsigned char* row, std::size_t r) const;

  unsigned char* out_;
  std::size_t width_, height_, comps_;
  int angle_;
  bool vectors_ = false;  // three-sample pixels turned by the vector kernel
  bool strips_ = false;   // the block laid out in strips
  std::size_t band_height_ = 0;
  std::size_t band_first_ = 0;  // the picture row of the band's first row
  std::size_t band_rows_ = 0;
  std::size_t next_row_ = 0;
  std::vector<unsigned char> band_;
};
