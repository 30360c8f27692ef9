/*
 * Derives an accept-or-refuse test and two ceilings from the one pixel limit, which is read afresh
 * at each call.
 */
#include "base/limits.h"

#include "base/word_failure.h"

std::int64_t max_pixels = default_max_pixels;

bool within_pixel_budget(const char* filename, std::int64_t width, std::int64_t height) {
  if (width <= 0 || height <= 0) return true;  // empty pictures are refused by their readers
  // Divides instead of multiplying, so huge claimed sides cannot overflow; with a limit of 100 and
  // height 30, widths up to 3 pass.
  if (width <= max_pixels / height) return true;
  (void)filename;  // the word's line names it
  note_failure("a picture of %lld x %lld pixels is more than the limit of %lld pixels"
               " (--max-pixels=N)",
               static_cast<long long>(width), static_cast<long long>(height),
               static_cast<long long>(max_pixels));
  return false;
}

std::int64_t jpeg_memory_limit() {
  constexpr std::int64_t working_room = std::int64_t{32} << 20;
  constexpr std::int64_t ceiling = std::int64_t{1} << 40;
  // Compared before multiplying, so a huge max_pixels gives the ceiling instead of overflowing.
  return max_pixels > (ceiling - working_room) / 2 ? ceiling : max_pixels * 2 + working_room;
}

std::int64_t scan_work_limit() {
  constexpr std::int64_t ceiling = std::int64_t{1} << 50;
  return max_pixels > ceiling / 32 ? ceiling : max_pixels * 32;
}
