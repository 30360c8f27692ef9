// What the row paths ask of a decoder that hands a picture out a row at a time, top
// row first: the JPEG decoder, the PNG and GIF decoders (a picture that is not
// interlaced), the BMP and the Targa decoders (an uncompressed picture in a regular file, read by
// position) are one, and so is LibraryRows over a picture a format library decoded
// whole, so crop, smoothing, scaling and encoding take their rows the same way
// whatever the kind.
#pragma once

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual int components() const = 0;  // 1 gray, 3 RGB
  // Decodes the next count rows into rows[0..count-1] (width * components bytes
  // each). False after a fault, which the decoder has said or noted.
  virtual bool read_rows(unsigned char* const* rows, int count) = 0;
  // A fault of the caller's own (no memory for its rows), said and handled like
  // the decoder's own; false.
  virtual bool fail(const char* text) = 0;
  // After the last row: the rest of the file as the decoder reads it. False when
  // the file turns out damaged, so that nothing made of its rows is kept.
  virtual bool finish() = 0;
};
