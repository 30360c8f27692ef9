/*
 * Calls a reader with the chosen settings while standard output and error are captured, then
 * copies its status, texts, picture record and descriptor balance into a ReaderRun.
 */
#include "tests/support/reader_run.h"

#include <filesystem>

#include "base/settings.h"
#include "base/guards.h"
#include "base/word_failure.h"
#include "tests/support/capture.h"

// Listing the folder opens a descriptor that is counted too; it cancels out when two counts are
// compared.
int open_fd_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

ReaderRun run_reader(ReaderFunction reader, const char* path, int grayscale, int debug) {
  ScopedGlobal<int> gray_setting{gray_scale, grayscale < 0 ? gray_scale : grayscale};
  ScopedGlobal<int> debug_level{debugging, debug < 0 ? debugging : debug};
  image_strct img{};
  BufferGuard guard{img};
  ReaderRun r;
  {
    StreamCapture out{1};
    StreamCapture err{2};
    // Counted with both captures already set up, and again before they end, so their own
    // descriptors don't upset the balance.
    const int fds_before = open_fd_count();
    forget_failures();
    r.status = reader(path, &img);
    r.reason = noted_failures();
    forget_failures();
    r.fds_balanced = open_fd_count() == fds_before;
    r.err = err.text();
    r.out = out.text();
  }
  r.width = img.x_size;
  r.height = img.y_size;
  r.comps = img.num_components;
  r.has_data = img.data != nullptr;
  if (r.has_data)
    r.pixels.assign(img.data, img.data + static_cast<std::size_t>(img.x_size) * img.y_size *
                                             img.num_components);
  return r;
}
