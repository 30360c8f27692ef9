// Shared pieces of the fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/image_types.h"

// An in-memory file holding the input, named /proc/self/fd/N; closed on destruction.
class MemFile {
 public:
  MemFile(const std::uint8_t* data, std::size_t size);
  ~MemFile();
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  const char* path() const { return path_.c_str(); }

 private:
  int fd_ = -1;
  std::string path_;
};

// The pixel budget of a fuzzed picture: a megapixel reads and smooths in well
// under a second even under the sanitizers, so no input can reach the time limit.
constexpr std::int64_t fuzz_max_pixels = std::int64_t{1} << 20;

// Puts every setting back to its default, quietly, with the fuzzing pixel budget.
void reset_settings_for_fuzzing();

// Aborts when a read that reported success left an impossible record.
void check_record_after_read(int status, const image_strct& img);
