// The BMP picture reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/reader_input.h"
#include "io/row_source.h"

// 0 read; 3 cannot open or no memory; 5 abandoned mid-read; 999 refused header.
int read_BMP_file(const char* filename, image_strct* img_data);
// The same on a picture already open, read from its first byte (the dispatch's
// way in); filename names it in messages.
int read_BMP_source(ByteSource& bytes, const char* filename, image_strct* img_data);

// One BMP's reader in two steps, so that the row paths can take its rows as they
// take a JPEG's. start() reads the header and the colour table; then either the
// rows, top row first, read by position (read_rows, when streams()), or the rest of
// the file front to back into the record's block (read_picture, as read_BMP_source
// reads it). Both say and return exactly what read_BMP_source says and returns.
class BmpDecoder final : public RowSource {
 public:
  BmpDecoder();
  ~BmpDecoder() override;
  BmpDecoder(const BmpDecoder&) = delete;
  BmpDecoder& operator=(const BmpDecoder&) = delete;

  // 0, or read_BMP_source's code for a file refused or cut in its header (said).
  int start(ByteSource& bytes, const char* filename);
  // Whether the rows can be taken with read_rows: an uncompressed picture of 24 bits,
  // or of 1-8 bits with a full palette, in a regular file that holds all its rows.
  bool streams() const { return streams_; }
  // The rest of the picture into img_data: read_BMP_source's result.
  int read_picture(image_strct* img_data);

  int width() const override;
  int height() const override;
  int components() const override;
  bool read_rows(unsigned char* const* rows, int count) override;
  bool fail(const char* text) override;
  bool finish() override;

 private:
  struct Layout;
  bool rows_at_hand(ByteSource& bytes) const;
  bool load_chunk_for(int row);
  bool fail_short();

  std::unique_ptr<Layout> layout_;
  std::optional<ReaderInput> input_;
  const char* filename_ = "";
  std::int64_t stride_ = 0;  // bytes of a file row, padding included
  bool streams_ = false;
  bool failed_ = false;
  int next_row_ = 0;  // the next record row read_rows gives
  std::vector<unsigned char> chunk_;  // file rows read by position
  int chunk_first_ = 0, chunk_rows_ = 0;  // the record rows the chunk holds
};
