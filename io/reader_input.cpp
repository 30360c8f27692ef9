/*
 * Carries a picture from its file name to its pixel rows. PictureFile opens the file and wraps it
 * in a ByteSource, which ReaderInput lends to a reader after clearing the colour map and metadata
 * left by an earlier picture. The reader then gets its block from create_picture_buffer and can
 * fill it through RowsInReadingOrder.
 */
#include "io/reader_input.h"

#include <cerrno>
#include <cstring>

#include "base/console.h"
#include "base/word_failure.h"
#include "base/limits.h"
#include "base/metadata.h"
#include "base/buffer.h"
#include "base/read_status.h"

PictureFile::PictureFile(const char* filename) : file_{std::fopen(filename, "rb")} {
  if (!file_) {
    cannot_open_picture(filename, errno);
    // bytes_ stays empty, so opened() is false and bytes() must not be called.
    return;
  }
  bytes_.emplace(file_.get());
}

ReaderInput::ReaderInput(ByteSource& bytes, ByteSource*& source) : source_{source} {
  clear_color_map();
  clear_picture_metadata();
  source_ = &bytes;
}

ReaderInput::~ReaderInput() { source_ = nullptr; }

int read_named_file(const char* filename, image_strct* img_data, SourceReader read) {
  PictureFile file{filename};
  if (!file.opened()) {
    // The reader never runs here, so the earlier picture's state is cleared in its place.
    clear_color_map();
    clear_picture_metadata();
    return code_of(ReadStatus::not_read);
  }
  return read(file.bytes(), filename, img_data);
}

int create_picture_buffer(const char* filename, image_strct* img_data, int width, int height,
                          int components, BlockFill fill) {
  if (!within_pixel_budget(filename, width, height)) return 3;
  return fill == BlockFill::white ? create_buffer(img_data, width, height, components)
                                  : create_buffer_for_reader(img_data, width, height, components);
}

RowsInReadingOrder::RowsInReadingOrder(image_strct& img, bool bottom_up)
    : data_{img.data},
      row_bytes_{static_cast<std::size_t>(img.x_size) * static_cast<std::size_t>(img.num_components)},
      height_{img.y_size},
      bottom_up_{bottom_up} {}

unsigned char* RowsInReadingOrder::row(int n) const {
  // Bottom up with height 4, n = 0 gives row 3 and n = 3 gives row 0.
  const int r = bottom_up_ ? height_ - 1 - n : n;
  return data_ + static_cast<std::size_t>(r) * row_bytes_;
}

unsigned char* RowsInReadingOrder::begin_row(int n) {
  unsigned char* p = row(n);
  std::memset(p, 255, row_bytes_);
  // Rows must be begun in order from 0, since whiten_the_rest takes every row below begun_ as
  // done.
  begun_ = n + 1;
  return p;
}

void RowsInReadingOrder::whiten_the_rest() {
  for (int n = begun_; n < height_; ++n) std::memset(row(n), 255, row_bytes_);
  begun_ = height_;
}
