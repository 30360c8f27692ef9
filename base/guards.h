// Small RAII helpers that wrap pelmora's plain records, streams and globals.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "base/image_types.h"

struct FileCloser {
  void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

int destroy_buffer(image_strct* image_buffer);

// Owns a record's pixel block for one scope.
struct BufferGuard {
  explicit BufferGuard(image_strct& i) noexcept : img(i) {}
  BufferGuard(const BufferGuard&) = delete;
  BufferGuard& operator=(const BufferGuard&) = delete;
  ~BufferGuard() { destroy_buffer(&img); }
  image_strct& img;
};

// Sets a global for one scope and restores it on every path.
template <class T>
struct ScopedGlobal {
  ScopedGlobal(T& g, T v) : global(g), saved(std::exchange(g, v)) {}
  ScopedGlobal(const ScopedGlobal&) = delete;
  ScopedGlobal& operator=(const ScopedGlobal&) = delete;
  ~ScopedGlobal() { global = saved; }
  T& global;
  T saved;
};

// True when a * b * c is in 1..INT32_MAX, tested without overflowing.
constexpr bool fits_int32(std::int64_t a, std::int64_t b, std::int64_t c) {
  return a > 0 && b > 0 && c > 0 && a <= INT32_MAX / b && a * b <= INT32_MAX / c;
}
