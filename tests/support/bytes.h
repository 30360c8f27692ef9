// A tiny little-endian byte builder for test fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Appends each value to one growing vector; the writers return the object itself, so calls chain
// and their order is the byte order of the result.
class Bytes {
 public:
  // Keeps the low eight bits: 0x1FF is stored as 0xFF.
  Bytes& u8(unsigned v) { b_.push_back(static_cast<std::uint8_t>(v)); return *this; }
  Bytes& le16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  // Low half first: 0x11223344 becomes 44 33 22 11.
  Bytes& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
  Bytes& be16(unsigned v) { return u8((v >> 8) & 0xFF).u8(v & 0xFF); }
  Bytes& text(const std::string& s) { for (char c : s) u8(static_cast<unsigned char>(c)); return *this; }
  Bytes& repeat(unsigned v, std::size_t n) { b_.insert(b_.end(), n, static_cast<std::uint8_t>(v)); return *this; }
  Bytes& append(const std::vector<std::uint8_t>& v) { b_.insert(b_.end(), v.begin(), v.end()); return *this; }
  std::size_t size() const { return b_.size(); }
  const std::vector<std::uint8_t>& vec() const { return b_; }
  std::vector<std::uint8_t>& vec() { return b_; }

 private:
  std::vector<std::uint8_t> b_;
};
