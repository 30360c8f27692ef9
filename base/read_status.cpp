/*
 * Puts reader results into words and sends a reader's refusal both to the console and to the
 * word's failure notes. After say_refusal control returns to the reader, which must still return
 * its own status; abandon reports likewise but throws, so nothing after the call runs.
 */
#include "base/read_status.h"

#include "base/console.h"

#include <cstdarg>
#include <cstdio>

#include "base/word_failure.h"

const char* read_status_text(int code) {
  switch (static_cast<ReadStatus>(code)) {
    case ReadStatus::ok: return "read";
    case ReadStatus::no_record: return "no record to read into";
    case ReadStatus::cannot_open: return "the file cannot be opened";
    case ReadStatus::not_read: return "the file could not be opened, decoded or given a pixel block";
    case ReadStatus::abandoned: return "the read stopped part way (the file ends early or is corrupt)";
    case ReadStatus::damaged: return "the file is damaged (a bad checksum, or picture data that do not decompress)";
    case ReadStatus::beyond_limits: return "a part of the file is larger than the reader takes";
    case ReadStatus::no_image_data: return "the file holds no picture data";
    case ReadStatus::rle_kind: return "a file of the RLE kind, which is not read";
    case ReadStatus::ppm_kind: return "a file of the PPM kind, which is not read";
    case ReadStatus::refused: return "the header is refused, or the file is empty";
  }
  // Reached by numbers without an enumerator, such as 4.
  return "unknown result";
}

void abandon(ReadStatus status, const char* text) {
  // The text goes through "%s", so a percent sign in it is printed and not taken as a format.
  console_out("%s", text);
  note_failure("%s", text);
  throw ReadAbort{status};
}

void say_refusal(const char* format, ...) {
  char text[256];
  std::va_list args;
  va_start(args, format);
  // Formatted once for both uses; text beyond 255 characters is cut.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  console_out("%s", text);
  note_failure("%s", text);
}
