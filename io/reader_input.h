// What every picture reader does first and last, in one place: empty the shared
// colour map (each picture reads as the first of the run), open the file by name
// or say "can't open", read it through a ByteSource that the reader's own
// functions reach through its module pointer, and let go of both on every way out.
#pragma once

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
int create_picture_buffer(const char* filename, image_strct* img_data, int width, int height,
                          int components);
