// The one way the picture readers read their files: buffered in blocks, every
// read bounded, the end of the file handled here and nowhere else. The file is
// read front to back only, so a pipe or a FIFO reads like a regular file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

// Multi-byte numbers of the file formats, assembled byte by byte (named locals:
// the operands of | are unordered).
inline std::uint32_t le16(const std::uint8_t* p) {
  const std::uint32_t lo = p[0], hi = p[1];
  return lo | hi << 8;
}
inline std::int32_t le32(const std::uint8_t* p) {
  const std::uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
  return static_cast<std::int32_t>(b0 | b1 << 8 | b2 << 16 | b3 << 24);
}

class ByteSource {
 public:
  explicit ByteSource(std::FILE* file) : file_{file}, block_(block_size) {}
  ByteSource(const ByteSource&) = delete;
  ByteSource& operator=(const ByteSource&) = delete;

  // The next byte. At the end of the file the read is abandoned (ReadAbort with
  // ReadStatus::abandoned) after at_end is printed exactly as given.
  std::uint8_t byte(const char* at_end) {
    if (next_ == end_ && !refill()) abandon_at_end(at_end);
    return block_[next_++];
  }
  std::uint32_t le16_value(const char* at_end) {
    const std::uint32_t lo = byte(at_end), hi = byte(at_end);
    return lo | hi << 8;
  }
  // The next byte, or -1 at the end of the file.
  int byte_or_end() {
    if (next_ == end_ && !refill()) return -1;
    return block_[next_++];
  }
  // Copies up to n bytes into dst and returns how many the file still had.
  std::size_t read_up_to(std::uint8_t* dst, std::size_t n);
  // Copies n bytes, or abandons the read as byte() does once the file ends (the
  // bytes that did arrive are in dst).
  void read_exactly(std::uint8_t* dst, std::size_t n, const char* at_end);
  // Passes over n bytes, abandoning the read as byte() does if the file ends first.
  void skip(std::int64_t n, const char* at_end);

  // Makes the next n bytes (at most a block's worth) ready in in_hand() without
  // taking them, so that a file's first bytes can be looked at before its reader
  // reads them, also from a pipe that cannot be read twice. Returns how many are
  // ready: n, or fewer when the file ends sooner.
  std::size_t peek(std::size_t n);
  // The file read, for a look at its end that does not move the stream.
  std::FILE* file() const { return file_; }

  // The bytes in hand without a refill, for loops that take many at once.
  const std::uint8_t* in_hand() const { return block_.data() + next_; }
  std::size_t in_hand_count() const { return end_ - next_; }
  void take(std::size_t n) { next_ += n; }
  // Reads the next block when the one in hand is used up; false at the end of the file.
  bool refill();
  bool at_end() { return next_ == end_ && !refill(); }

 private:
  static constexpr std::size_t block_size = 1 << 16;
  [[noreturn]] static void abandon_at_end(const char* at_end);

  std::FILE* file_;
  std::vector<std::uint8_t> block_;
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;  // a short read: nothing more to ask the file for
};
