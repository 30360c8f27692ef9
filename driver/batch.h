// --jobs=N: the words of a run handled with up to N pictures worked at once, each in
// a worker process of its own, with exactly the result of handling them one after
// another (ARCHITECTURE.md says why processes).
//
// This process keeps the word loop: it applies the options in their order, and
// hands each picture word to a worker forked with the settings in force at that
// word. A worker keeps everything it prints and sends it back with its result; the
// texts are written whole and in word order. Words that read or write the same file
// wait for each other, in their order; a word that reads as a number is waited for
// before the next word, since it may set the weight.
#pragma once

#include "driver/progress.h"

// Handles words[1..count-1] as check_arg does one after another.
void run_words_in_parallel(const char* const* words, int count, int jobs, ProgressMeter& meter);
