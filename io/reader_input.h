// How a picture's bytes reach its reader. The file is opened once, by name, as a
// PictureFile; the dispatch looks at its first bytes through the PictureFile's
// ByteSource without taking them, and hands that same ByteSource to the kind's
// reader, which reads the file from its first byte. Nothing opens a picture twice,
// so a FIFO or a process substitution reads like a regular file. A reader called
// by name (tests, fuzz targets, benchmarks) opens its own PictureFile.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>

#include "base/byte_source.h"
#include "base/guards.h"
#include "base/image_types.h"

// A picture's file, opened for reading as raw bytes; "can't open NAME" on standard
// error when it cannot be.
class PictureFile {
 public:
  explicit PictureFile(const char* filename);
  PictureFile(const PictureFile&) = delete;
  PictureFile& operator=(const PictureFile&) = delete;
  bool opened() const { return bytes_.has_value(); }
  ByteSource& bytes() { return *bytes_; }

 private:
  FileHandle file_;
  std::optional<ByteSource> bytes_;
};

// What every picture reader does first and last: empties the shared colour map
// (each picture reads as the first of the run) and points the reader's module
// pointer at the picture's ByteSource for the length of the read.
class ReaderInput {
 public:
  ReaderInput(ByteSource& bytes, ByteSource*& source);
  ~ReaderInput();
  ReaderInput(const ReaderInput&) = delete;
  ReaderInput& operator=(const ReaderInput&) = delete;

 private:
  ByteSource*& source_;
};

// A reader's entry by file name: opens the file (or says "can't open" and gives 3,
// the readers' code for a file they cannot open) and reads it with read.
using SourceReader = int (*)(ByteSource& bytes, const char* filename, image_strct* img_data);
int read_named_file(const char* filename, image_strct* img_data, SourceReader read);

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
