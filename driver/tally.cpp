#include "driver/tally.h"

#include "base/console.h"

WordTally word_tally;

void count_word(bool failed) {
  ++word_tally.words;
  if (failed) ++word_tally.failed;
}

bool posix_exit_status = false;

int completed_run_status() {
  if (word_tally.failed > 0) return 2;
  return posix_exit_status ? 0 : 1;
}

void report_failed_words() {
  if (word_tally.failed == 0) return;
  console_error("pelmora: %d of %d picture words failed\n", word_tally.failed, word_tally.words);
}
