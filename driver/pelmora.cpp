// pelmora: smooths every picture named on the command line with the options before it.
#include "base/cleanup.h"
#include "driver/banner.h"
#include "driver/long_options.h"
#include "base/messages.h"
#include "driver/options.h"
#include "base/settings.h"
#include "driver/startup.h"
#include "driver/tally.h"

int main(int argc, char** argv) {
  if (!ensure_standard_streams()) return 2;
  install_signal_handlers();
  if (argc <= 1) help_msg();
  CommandLine line = read_long_options(argc, argv);
  if (line.usage_error) return 2;
  const int count = static_cast<int>(line.words.size());
  if (count <= 1 && line.unknown_options == 0) help_msg();
  for (int i = 0; i < line.unknown_options; ++i) count_word(true);
  init_conditions();
  for (int n = 1; n < count; ++n) check_arg(line.words.data(), &n, count);
  clean_up();
  report_failed_words();
  return completed_run_status();  // 1 when every word did its job, else 2
}
