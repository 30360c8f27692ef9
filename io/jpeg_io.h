// The JPEG bridge: JPEG decoding into a record and JPEG encoding from one,
// through libjpeg. (read_JPEG_file, which sends every kind of picture to its
// reader, is in io/read_picture.h.)
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/output_file.h"
#include "io/row_source.h"

// A JPEG decoded a few rows at a time, for pipelines that pass rows on without
// holding the picture. Every method returns false after a fatal error of the
// library, which has been printed (the library's text on standard error, and a
// line of our own for a picture beyond the pixel budget or the memory limit);
// the decoder is then finished.
class JpegDecoder final : public RowSource {
 public:
  JpegDecoder();
  ~JpegDecoder() override;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Reads the header from the picture's bytes (at their start), checks the size against the pixel
  // budget, chooses gray or RGB output (the grayscale setting, or a gray file)
  // and starts decoding; a progressive picture is taken in whole here.
  // The bytes are read as the library asks for them, until finish().
  bool start(ByteSource& bytes, const char* filename);
  int width() const override;
  int height() const override;
  int components() const override;  // 1 gray, 3 RGB
  int rows_per_call() const;  // how many rows the library hands out at once
  // Decodes the next count rows into rows[0..count-1] (width * components bytes each).
  bool read_rows(unsigned char* const* rows, int count) override;
  // A fatal error of the caller's own, printed and handled like the library's.
  bool fail(const char* text) override;
  bool finish() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A JPEG encoded a row at a time into an output that appears whole or not at all,
// with the library's default parameters for the input colour space and the
// quality setting. A write that fails, or any fatal error of the library, is
// reported as "error writing NAME: REASON" and leaves no file.
class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();  // an encoding not finished leaves no file
  JpegEncoder(const JpegEncoder&) = delete;
  JpegEncoder& operator=(const JpegEncoder&) = delete;

  // Creates the output and starts the encoding, saying "doing compression". 0
  // started, 2 the file cannot be created ("can't open"), 3 no rows or columns
  // or too large for a JPEG (said, no file made), 4 the library failed at once.
  int begin(const char* filename, int width, int height, int components);
  std::size_t row_bytes() const { return row_bytes_; }
  bool write_rows(const unsigned char* const* rows, int count);
  // Ends the encoding and puts the file in place: 0, or 4 when that failed.
  int finish();
  // Gives the output up: nothing is left and nothing is said.
  void abandon();

 private:
  struct State;
  bool start(int width, int height, int components);
  bool lost();
  void report_failure();

  std::unique_ptr<State> state_;
  OutputFile output_;
  const char* filename_ = "";
  std::size_t row_bytes_ = 0;
};

// Decodes the rest of a started picture into img_data, whose block it makes
// ("Error allocating memory" when it cannot; every sample of it is then decoded,
// so it is not whitened first): 0, or 3 after a fatal error. rows_read, when
// given, is called after each few rows with the first of them, its row number and
// how many there are (rows are x_size * num_components bytes apart), while those
// rows are in the cache.
using RowsRead = std::function<void(const unsigned char* rows, int first_row, int count)>;
int decode_into_record(JpegDecoder& decoder, image_strct* img_data, const RowsRead& rows_read = {});

// Decodes the JPEG of the picture's bytes (at their start) into img_data.
// 0 when the record holds the picture, 3 after a fatal error of the library
// (printed on standard error, with a line of our own for a picture beyond the
// pixel budget or the library's memory limit).
int read_jpeg_stream(ByteSource& bytes, const char* filename, image_strct* img_data);

// 0 written, 1 null record, 2 cannot create the file, 3 no pixels (a record
// without rows or columns, or wider or taller than the 65500 pixels a JPEG can
// hold, is refused before the file is created), 4 the file
// could not be completed (its final flush or close failed; the file is removed).
int write_JPEG_file(const char* filename, image_strct* img_data);
