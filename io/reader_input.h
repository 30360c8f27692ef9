// What every picture reader does first and last, in one place: empty the shared
// colour map (each picture reads as the first of the run), open the file by name
// or say "can't open", read it through a ByteSource that the reader's own
// functions reach through its module pointer, and let go of both on every way out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>

#include "base/byte_source.h"
#include "base/guards.h"
#include "base/image_types.h"

class ReaderInput {
 public:
  // Opens filename; source is the reader's module pointer to its bytes, set
  // for the lifetime of this object when the file could be opened.
  ReaderInput(const char* filename, ByteSource*& source);
  ~ReaderInput();
  ReaderInput(const ReaderInput&) = delete;
  ReaderInput& operator=(const ReaderInput&) = delete;
  bool opened() const { return file_ != nullptr; }

 private:
  FileHandle file_;
  std::optional<ByteSource> bytes_;
  ByteSource*& source_;
};

// The record's pixel block for a picture of width x height from a reader's
// header: create_buffer's result, or 3 (as for a block that cannot be made)
// when the picture is beyond the pixel budget, after the budget's line.
// `row_by_row`: the reader whitens each row just before it reads it (see
// RowsInReadingOrder), so the block is not whitened as a whole first.
enum class BlockFill { white, row_by_row };
int create_picture_buffer(const char* filename, image_strct* img_data, int width, int height,
                          int components, BlockFill fill = BlockFill::white);

// The rows of a record's block in the order a reader reads them (bottom up or top
// down). Each row is made white just before the reader writes it, while the reader's
// own writes are about to bring it into the cache, and rows a failed read never
// reached are made white afterwards: the record then holds exactly what a block
// made white at the start would hold, at the cost of one pass less over the memory.
class RowsInReadingOrder {
 public:
  RowsInReadingOrder(image_strct& img, bool bottom_up);
  int count() const { return height_; }
  // The n-th row read, made white.
  unsigned char* begin_row(int n);
  // After a failed read: every row not yet begun made white.
  void whiten_the_rest();

 private:
  unsigned char* row(int n) const;
  unsigned char* data_;
  std::size_t row_bytes_;
  int height_;
  bool bottom_up_;
  int begun_ = 0;
};
