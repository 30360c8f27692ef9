// What a picture reader returns, by name. The numbers are the readers' own and
// stay as callers know them; each number means one thing.
#pragma once

#include <cstdint>

enum class ReadStatus : int {
  ok = 0,            // the record holds the picture
  no_record = 1,     // no record was given to read into
  cannot_open = 2,   // the file cannot be opened (the first-byte dispatch)
  not_read = 3,      // the file could not be opened, decoded or given a pixel block
                     // (a reader of its own kind, or the JPEG library)
  abandoned = 5,     // the read stopped part way: the file ends early or is corrupt
  damaged = 6,       // a checksum or the compressed picture data are wrong (PNG)
  beyond_limits = 7, // a part of the file is larger than the reader takes (PNG)
  no_image_data = 8, // the file holds no picture data (PNG without IDAT)
  rle_kind = 997,    // a file of the RLE kind, which is recognised but not read
  ppm_kind = 998,    // a file of the PPM kind, which is recognised but not read
  refused = 999,     // the header is refused, or the file is empty
};

constexpr int code_of(ReadStatus status) { return static_cast<int>(status); }

// What a reader's result means, in a few words; "unknown result" for a number
// that is none of the above.
const char* read_status_text(int code);

// The one way out of a read abandoned deep inside a reader: thrown by abandon,
// caught by the reader's entry function, which prints its exit line and returns
// the status. The destructors on the way close the file and free the tables.
struct ReadAbort {
  ReadStatus status;
};

// Prints text on standard output exactly as given (a reader's own message; some
// have no line end, and the exit line then continues them), notes it as the reason
// the word fails (base/word_failure) and abandons the read.
[[noreturn]] void abandon(ReadStatus status, const char* text);

// A reader's refusal of a file it will not read: printed on standard output exactly
// as formatted, and noted as the reason the word fails.
[[gnu::format(printf, 1, 2)]] void say_refusal(const char* format, ...);
