// The TARGA picture reader: colour-mapped, true-colour and grayscale pictures,
// raw or run-length encoded, with 8, 15, 16, 24 or 32 bits per pixel.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/byte_source.h"
#include "base/image_types.h"
#include "io/reader_input.h"
#include "io/row_source.h"

// 0 read; 3 the file cannot be opened or the pixel block cannot be made;
// 5 the read was abandoned part way; 999 the header is refused.
int read_TARGA_file(const char* filename, image_strct* img_data);
// The same on a picture already open, read from its first byte (the dispatch's
// way in); filename names it in messages.
int read_TARGA_source(ByteSource& bytes, const char* filename, image_strct* img_data);

// One Targa's reader in two steps, so that the row paths can take its rows as they
// take a JPEG's. start() reads the header, the identification field and the colour
// map; then either the rows, top row first, read by position (read_rows, when
// streams()), or the rest of the file front to back into the record's block
// (read_picture, as read_TARGA_source reads it). Both say and return exactly what
// read_TARGA_source says and returns; the lines for pixels the file did not hold
// come from finish() on the row paths, before anything the stages print.
class TargaDecoder final : public RowSource {
 public:
  TargaDecoder();
  ~TargaDecoder() override;
  TargaDecoder(const TargaDecoder&) = delete;
  TargaDecoder& operator=(const TargaDecoder&) = delete;

  // 0, or read_TARGA_source's code for a file refused or cut in its header (said).
  int start(ByteSource& bytes, const char* filename);
  // Whether the rows can be taken with read_rows: raw pixels (true colour, gray, or
  // colour-mapped with a map of 256 entries) in a regular file that holds them all.
  bool streams() const { return streams_; }
  // The rest of the picture into img_data: read_TARGA_source's result.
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
  bool read_by_position(std::int64_t offset, unsigned char* dst, std::size_t n);

  std::unique_ptr<Layout> layout_;
  std::optional<ReaderInput> input_;
  const char* filename_ = "";
  bool streams_ = false;
  bool failed_ = false;
  bool finished_ = false;
  int next_row_ = 0;  // the next record row read_rows gives
  std::vector<unsigned char> chunk_;  // stored rows read by position
  int chunk_first_ = 0, chunk_rows_ = 0;  // the record rows the chunk holds
  std::int64_t file_end_ = INT64_MAX;  // where a short read found the file to end
};
