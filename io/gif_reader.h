// The GIF picture reader: the first image of an 87a or 89a file.
#pragma once

#include <array>
#include <optional>

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/reader_input.h"
#include "io/row_source.h"

// 0 read; 3 cannot open or no memory; 5 abandoned mid-read; 999 unusable header.
int read_GIF_file(const char* filename, image_strct* img_data);
// The same on a picture already open, read from its first byte (the dispatch's
// way in); filename names it in messages. Never 3 for the file itself.
int read_GIF_source(ByteSource& bytes, const char* filename, image_strct* img_data);

// For tests: when set, the decoder's tables cannot be obtained, as if the
// heap were exhausted (the read then fails with 3, like a failed pixel block).
extern bool gif_tables_unavailable;

// One GIF's reader in two steps, so that the row paths can take its rows as they
// take a JPEG's. start() reads the header, the colour tables, the blocks before the
// first image and its descriptor; then either the rows, top row first, as the LZW
// data decode (read_rows, when streams(): a picture that is not interlaced), or the
// whole picture into the record's block (read_picture, as read_GIF_source reads
// it). Both say and return exactly what read_GIF_source says and returns: the
// samples are the same, a fault part way is the same fault with the same lines, and
// the colours made up are said at the end (finish, or read_picture's end).
class GifDecoder final : public RowSource {
 public:
  GifDecoder() = default;
  ~GifDecoder() override;
  GifDecoder(const GifDecoder&) = delete;
  GifDecoder& operator=(const GifDecoder&) = delete;

  // 0, or read_GIF_source's code for a file refused or cut before its image data
  // (said). For a picture that streams, the pixel budget is asked here, with the
  // line the whole read says.
  int start(ByteSource& bytes, const char* filename);
  // Whether the rows can be taken with read_rows: a picture that is not interlaced,
  // with rows and columns, whose block the whole read could make.
  bool streams() const { return streams_; }
  // The rest of the picture into img_data: read_GIF_source's result.
  int read_picture(image_strct* img_data);

  int width() const override { return width_; }
  int height() const override { return height_; }
  int components() const override { return components_; }
  bool read_rows(unsigned char* const* rows, int count) override;
  bool fail(const char* text) override;
  bool finish() override;

 private:
  std::optional<ReaderInput> input_;
  const char* filename_ = "";
  int width_ = 0, height_ = 0, components_ = 0;
  bool interlaced_ = false;
  bool streams_ = false;
  bool failed_ = false;
  bool finished_ = false;
  int next_row_ = 0;
  std::array<std::array<unsigned char, 3>, 256> samples_{};  // each palette index's samples
};
