// How the words of a run fared: the exit status and the run's last line come from here.
#pragma once

struct WordTally {
  int words = 0;   // words handled as pictures or weights, and words that named a
                   // picture but were taken as an option or a value
  int failed = 0;  // of those, the words that did not do their job
};

extern WordTally word_tally;

// Counts one word, failed or not.
void count_word(bool failed);

// The failed word's line, the one line on standard error that names a word that did
// not do its job and says why: "pelmora: WORD: why". `why` is what was noted for the
// word (base/word_failure), or the reason given here, which takes the notes' place;
// the notes are then forgotten. Every failed word's line is made here, in the process
// and at the place in the word order where the word was worked (a batch keeps it in
// the word's text), whatever --quiet says; counting is count_word's.
void say_word_failed(const char* word);
void say_word_failed(const char* word, const char* why);

// --posix-status: a completed run's status is 0 when every word did its job, as
// scripts, make and schedulers take success, instead of 1.
extern bool posix_exit_status;

// The run's exit status: 1 (0 with --posix-status) when every word did its job, 2
// when any failed.
int completed_run_status();

// When any word failed, says on standard error how many of how many.
void report_failed_words();
