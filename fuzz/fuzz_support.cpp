/*
 * Gives the fuzz targets an input they can open by path, a known set of settings and a check on
 * what a successful read leaves behind.
 */
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "base/limits.h"
#include "base/metadata.h"
#include "base/settings.h"

MemFile::MemFile(const std::uint8_t* data, std::size_t size) {
  fd_ = ::memfd_create("fuzz-input", 0);
  if (fd_ < 0) std::abort();
  std::size_t done = 0;
  // write may take fewer bytes than asked, so each turn goes on from done; size 0 skips the loop,
  // and data may then be null.
  while (done < size) {
    const ssize_t n = ::write(fd_, data + done, size - done);
    if (n <= 0) std::abort();
    done += static_cast<std::size_t>(n);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemFile::~MemFile() { ::close(fd_); }

void reset_settings_for_fuzzing() {
  init_conditions();
  image_rotation = 0;
  max_pixels = fuzz_max_pixels;
  auto_orient = false;
  keep_metadata = false;
}

void check_record_after_read(int status, const image_strct& img) {
  if (status != 0) return;
  if (img.data == nullptr || img.x_size <= 0 || img.y_size <= 0 ||
      (img.num_components != 1 && img.num_components != 3) || img.max_val != 256)
    std::abort();
}
