// The PNG reader, on libspng: every colour type and bit depth, Adam7 interlacing,
// tRNS, and the default image of an animated PNG. Samples become the record's 8 bits:
// 16-bit samples rounded ((v + 128) / 257), 1/2/4-bit gray scaled up, alpha and tRNS
// flattened over white, palettes through the shared colour map. The file is read on
// to IEND: a damaged critical chunk, a zlib error or a file cut before its image
// data end refuses it, and no picture is made from part of a PNG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_source.h"
#include "base/image_types.h"
#include "base/read_status.h"
#include "io/row_source.h"

struct spng_ctx;

// Follows the chunks of a PNG as its bytes pass to libspng, so that a fault can be
// named by its cause: libspng checks a chunk's CRC only after its data, so a
// damaged IDAT first shows as data that do not decompress. The watcher keeps each
// chunk's CRC as its bytes pass and notes the first critical chunk whose CRC is
// wrong, and whether IDAT and IEND were seen.
class ChunkWatcher {
 public:
  void feed(const std::uint8_t* p, std::size_t n);
  // Bytes still to come before the end of the chunk at hand (data and CRC), when it
  // is a critical chunk; 0 otherwise.
  std::uint64_t left_in_critical_chunk() const;
  bool seen_idat() const { return seen_idat_; }
  bool seen_iend() const { return seen_iend_; }
  // The type of the first critical chunk with a bad CRC, or empty.
  const char* bad_crc_chunk() const { return bad_crc_[0] != 0 ? bad_crc_ : ""; }

 private:
  enum class Stage { signature, header, data, crc };
  void end_of_header();
  void end_of_chunk();
  Stage stage_ = Stage::signature;
  std::uint8_t field_[8] = {};
  std::size_t filled_ = 0;
  std::uint32_t length_ = 0, data_left_ = 0;
  unsigned long crc_ = 0;
  char type_[5] = {};
  char bad_crc_[5] = {};
  bool seen_idat_ = false, seen_iend_ = false;
};

// The largest ancillary chunk the reader takes, and the most its stored chunks may
// hold together (text, profiles, suggested palettes, each counted as inflated). No
// real file comes near them; a file that does is refused by name, so a few bytes
// of zTXt cannot make pelmora hold hundreds of megabytes.
constexpr std::size_t png_chunk_limit = std::size_t{4} << 20;
constexpr std::size_t png_chunk_cache_limit = std::size_t{8} << 20;

// One PNG's decoder over its bytes. start() reads the signature, the header and the
// chunks before the image data; then either read_rows() for the rows in turn (a
// picture that is not interlaced: the row paths take them like a JPEG's) or
// read_picture() for the whole block; then finish(), which reads on to IEND. The
// first fault ends the decoding and is noted once as the word's reason
// (base/word_failure), saying what is wrong.
class PngDecoder final : public RowSource {
 public:
  PngDecoder();
  ~PngDecoder() override;
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  ReadStatus start(ByteSource& bytes, const char* filename);
  int width() const override { return width_; }
  int height() const override { return height_; }
  int components() const override { return components_; }
  bool interlaced() const { return interlaced_; }

  // The next rows, width() x components() samples each. False after a fault.
  bool read_rows(unsigned char* const* rows, int count) override;
  // Every row of the picture into the record's block (made by the caller,
  // width() x height() x components()).
  ReadStatus read_picture(image_strct& img);
  // A fault of the caller's own: noted as the reason, and the decoding ends.
  bool fail(const char* text) override;
  // After the last row: the chunks up to IEND. A missing or cut IEND is no fault
  // (the picture is whole); a bad CRC on the last IDAT or IEND is.
  bool finish() override;
  ReadStatus status() const { return status_; }

 private:
  void take_metadata();
  bool read_row(unsigned char* row);
  void convert(const std::uint8_t* raw, int count, unsigned char* out, int step) const;
  ReadStatus fail(int spng_error, const char* doing);
  bool finished_ = false;
  static int read_bytes(spng_ctx*, void* user, void* dest, std::size_t length) noexcept;
  // A critical chunk read so far had a bad CRC.
  bool crc_damaged() const { return chunks_.bad_crc_chunk()[0] != 0; }

  spng_ctx* ctx_ = nullptr;
  ByteSource* bytes_ = nullptr;
  ChunkWatcher chunks_;
  const char* filename_ = "";
  ReadStatus status_ = ReadStatus::ok;
  int width_ = 0, height_ = 0, components_ = 0;
  int color_type_ = 0, bit_depth_ = 0;
  bool interlaced_ = false;
  bool copy_rows_ = false;  // the raw rows are the record's rows (8-bit gray or RGB as they stand)
  bool has_key_ = false;    // a tRNS colour key
  std::uint16_t key_[3] = {0, 0, 0};
  std::vector<std::uint8_t> raw_;  // one raw scanline as libspng gives it
  int next_row_ = 0;
};

// Reads a PNG from its bytes, at their start. 0 read; 3 the pixel block cannot be
// made (or the picture is beyond the pixel budget); 5 the file ends before its image
// data do; 6 a critical chunk or the image data are damaged; 7 an ancillary chunk
// beyond the reader's limits; 8 no image data; 999 no valid signature or header.
int read_PNG_source(ByteSource& bytes, const char* filename, image_strct* img_data);
// The same for a file by name (3 when it cannot be opened).
int read_PNG_file(const char* filename, image_strct* img_data);
// The rest of a PNG whose decoder has started, into the record's block, as
// read_PNG_source reads it: its result.
int read_PNG_into_record(PngDecoder& decoder, const char* filename, image_strct* img_data);
