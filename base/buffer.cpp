#include "base/console.h"
#include "base/buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/messages.h"
#include "base/guards.h"

color_map_strct image_color_map;

#ifdef PELMORA_FUZZ_MAX_BYTES
// Fuzz builds refuse big blocks so a fuzzer spends its time on parsing, not memset.
constexpr std::int64_t max_block_bytes = PELMORA_FUZZ_MAX_BYTES;
#else
constexpr std::int64_t max_block_bytes = INT32_MAX;
#endif

// Big blocks are aligned to 2 MB and asked to be backed by huge pages: touching a
// 75 MB picture then costs dozens of page faults instead of tens of thousands,
// which is most of the time a fresh block takes. The block is still freed with free().
unsigned char* allocate_pixel_block(std::size_t count) {
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  if (count < 2 * huge_page) return static_cast<unsigned char*>(std::malloc(count));
  const std::size_t rounded = (count + huge_page - 1) / huge_page * huge_page;
  void* block = std::aligned_alloc(huge_page, rounded);
  if (block != nullptr) ::madvise(block, rounded, MADV_HUGEPAGE);
  return static_cast<unsigned char*>(block);
}

void make_block_pages(unsigned char* block, std::size_t count, std::size_t from, std::size_t to) {
#ifdef MADV_POPULATE_WRITE
  constexpr std::size_t huge_page = std::size_t{2} << 20;
  // Only big blocks are page-aligned (allocate_pixel_block); from and to go to the
  // pages inside them.
  if (block == nullptr || count < 2 * huge_page || to > count) return;
  const std::size_t first = (from + huge_page - 1) / huge_page * huge_page;
  const std::size_t end = to / huge_page * huge_page;
  if (first < end) ::madvise(block + first, end - first, MADV_POPULATE_WRITE);
#else
  (void)block, (void)count, (void)from, (void)to;
#endif
}

namespace {

// Everything create_buffer does before it allocates: its lines, the record's new
// sizes and the checks of the byte count, which it leaves in *count.
int prepare_buffer(image_strct* image_buffer, int image_width, int image_height,
                   int num_components, std::int64_t* count) {
  if (debugging)
    console_out("making a buffer %i * %i * %i\r\n", image_width, image_height, num_components);
  if (image_buffer == nullptr) {
    console_out("buff ptr is null\n");
    return 1;
  }
  if (image_buffer->data != nullptr) {
    console_out("destroying buffer\n");
    destroy_buffer(image_buffer);
  }
  if (debugging) console_out("make-buf setting \n");
  image_buffer->num_components = num_components;
  image_buffer->max_val = 256;
  image_buffer->x_size = image_width;
  image_buffer->y_size = image_height;

  // A size of zero (or below) holds no pixels; a byte count that a 32-bit int
  // cannot hold is refused as an allocation failure, never allocated short.
  if (image_width <= 0 || image_height <= 0 || num_components <= 0) return 2;
  if (!fits_int32(image_width, image_height, num_components)) return 3;
  *count = std::int64_t{image_width} * std::int64_t{image_height} * std::int64_t{num_components};
  if (*count > max_block_bytes) return 3;
  if (debugging) console_out("about to malloc %li\n", static_cast<long>(*count));
  return 0;
}

}  // namespace

int announce_buffer(int image_width, int image_height, int num_components) {
  image_strct record_without_block{};
  std::int64_t count = 0;
  return prepare_buffer(&record_without_block, image_width, image_height, num_components, &count);
}

namespace {

int make_buffer(image_strct* image_buffer, int image_width, int image_height,
                int num_components, bool white) {
  std::int64_t count = 0;
  const int status =
      prepare_buffer(image_buffer, image_width, image_height, num_components, &count);
  if (status != 0) return status;
  auto* block = allocate_pixel_block(static_cast<std::size_t>(count));
  if (block == nullptr) return 3;
  if (white) std::memset(block, 255, static_cast<std::size_t>(count));  // a new picture is white
  image_buffer->data = block;
  return 0;
}

}  // namespace

int create_buffer(image_strct* image_buffer, int image_width, int image_height,
                  int num_components) {
  return make_buffer(image_buffer, image_width, image_height, num_components, true);
}

int create_buffer_for_reader(image_strct* image_buffer, int image_width, int image_height,
                             int num_components) {
  return make_buffer(image_buffer, image_width, image_height, num_components, false);
}

int destroy_buffer(image_strct* image_buffer) {
  if (image_buffer->data != nullptr) {
    std::free(image_buffer->data);
    image_buffer->data = nullptr;
  }
  return 0;
}

void clear_color_map() { image_color_map = color_map_strct{}; }

int is_map_grey(const color_map_strct* c_map, int delta) {
  // Green and blue are each compared with red only, never with each other.
  for (int i = 0; i < c_map->map_size && i < 256; ++i) {
    const int red = c_map->c_map[0][i];
    if (std::abs(red - c_map->c_map[1][i]) > delta) return 3;
    if (std::abs(red - c_map->c_map[2][i]) > delta) return 3;
  }
  return 1;
}

unsigned char gray_of_rgb(int r, int g, int b) {
  // The sum goes through single precision before truncation: that decides
  // colours whose exact brightness lies just below an integer.
  const float brightness = static_cast<float>(0.299 * r + 0.587 * g + 0.114 * b + 0.5f);
  const int gray = static_cast<int>(brightness);
  return static_cast<unsigned char>(gray > 255 ? 255 : gray);
}

void convert_map_to_gray(color_map_strct* c_map) {
  for (int i = 0; i < c_map->map_size && i < 256; ++i) {
    const int gray = gray_of_rgb(c_map->c_map[0][i], c_map->c_map[1][i], c_map->c_map[2][i]);
    c_map->c_map[0][i] = c_map->c_map[1][i] = c_map->c_map[2][i] = gray;
  }
}
