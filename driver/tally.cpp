#include "driver/tally.h"

#include "base/console.h"
#include "base/word_failure.h"

WordTally word_tally;

void count_word(bool failed) {
  ++word_tally.words;
  if (failed) ++word_tally.failed;
}

void say_word_failed(const char* word, const char* why) {
  console_error("pelmora: %s: %s\n", word, why);
  forget_failures();
}

void say_word_failed(const char* word) {
  // Every way to fail notes its reason; this one is for a way a later change forgets.
  say_word_failed(word, failure_noted() ? noted_failures() : "it did not do its job");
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
