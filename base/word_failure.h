// Why the word at work failed, kept until its one line on standard error is made.
//
// Whatever finds that a picture cannot be read, worked or written (a reader's
// refusal, the JPEG library's fatal error, the system's reason for a file that
// cannot be opened or written, a stage that cannot do its work) notes why here, in
// a few words and without the picture's name. When the word's fate is known, the
// word loop makes the failed word's line from the notes ("pelmora: WORD: why",
// driver/tally), so every failed word has exactly one line that names it and says
// why, whichever layer found the fault, with --quiet and in a batch worker alike.
// Nothing is printed here. The notes live in a fixed buffer: noting never
// allocates, so a word that failed for want of memory still gets its reason.
#pragma once

// Adds a reason (one already noted is not repeated). Safe from any thread.
[[gnu::format(printf, 1, 2)]] void note_failure(const char* format, ...) noexcept;

// True when a reason was noted since the notes were last forgotten.
bool failure_noted() noexcept;

// The reasons noted, in order, "; " between them; "" when none was. Valid until the
// next note or forget.
const char* noted_failures() noexcept;

// Starts afresh for the next word.
void forget_failures() noexcept;

// A picture that cannot be opened for reading, with the system's reason (errno):
// "can't open NAME" on standard error, as the readers have always said it (left to
// the word's line under --quiet), and the reason noted.
void cannot_open_picture(const char* filename, int error_number) noexcept;
// The same for an output file that cannot be created.
void cannot_open_output(const char* filename, int error_number) noexcept;
