// pelmora: smooths every picture named on the command line with the options before it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/cleanup.h"
#include "base/console.h"
#include "base/settings.h"
#include "driver/banner.h"
#include "driver/batch.h"
#include "driver/long_options.h"
#include "driver/options.h"
#include "driver/pipeline.h"
#include "driver/progress.h"
#include "driver/startup.h"
#include "driver/tally.h"

namespace {

// An output folder is refused before any picture is read when it is no folder or
// cannot be written.
bool output_dir_usable(const std::string& dir) {
  struct stat info {};
  const char* why = nullptr;
  if (::stat(dir.c_str(), &info) != 0)
    why = std::strerror(errno);
  else if (!S_ISDIR(info.st_mode))
    why = "it is not a folder";
  else if (::access(dir.c_str(), W_OK | X_OK) != 0)
    why = "it cannot be written";
  if (why == nullptr) return true;
  console_error("pelmora: --output-dir=%s: %s\n", dir.c_str(), why);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ensure_standard_streams()) return 2;
  install_signal_handlers();
  if (argc <= 1) help_msg();
  CommandLine line = read_long_options(argc, argv);
  if (line.refused) return 2;  // nothing was done
  if (line.help) {
    print_help_text();
    print_long_options();
    return 0;
  }
  if (line.version) {
    print_version();
    return 0;
  }
  if (!line.output_dir.empty()) {
    if (!output_dir_usable(line.output_dir)) return 2;
    output_dir = line.output_dir;
  }
  output_name = line.output_name;
  const int count = static_cast<int>(line.words.size());
  if (count <= 1) help_msg();
  posix_exit_status = line.posix_status;
  init_conditions();
  note_named_files(line.words.data(), count);
  ProgressMeter meter{line.progress, line.words.data(), count};
  meter.start();
  if (line.jobs > 1) {
    run_words_in_parallel(line.words.data(), count, line.jobs, meter);
  } else {
    for (int n = 1; n < count; ++n) {
      const bool picture = meter.counts(line.words[n]);
      if (meter.shown()) {
        // The meter stays on the line while the word is worked; its text is written
        // after, the meter taken off the line for it, as a batch writes a word's text.
        ConsoleLog log;
        {
          const ConsoleCapture keep{log};
          check_arg(line.words.data(), &n, count);
        }
        meter.clear();
        replay(log);
      } else {
        check_arg(line.words.data(), &n, count);
      }
      if (picture)
        meter.picture_done();
      else
        meter.redraw();
    }
  }
  meter.clear();
  clean_up();
  report_failed_words();
  return completed_run_status();
}
