/*
 * Words the notices about damaged files and decides when too little pixel data is present to go
 * on. Warnings about invented pixels go straight to standard error, while a refusal is only noted
 * as the word's failure and left to the caller to act on.
 */
#include "base/notices.h"

#include <cstdarg>
#include <cstdio>

#include "base/console.h"
#include "base/word_failure.h"

void RepeatedNotice::finish() {
  // With 14 occurrences and 10 shown, the summary reports 4.
  if (count_ > shown_) console_out(summary_, static_cast<long long>(count_ - shown_));
  count_ = 0;
}

std::string grouped(std::int64_t n) {
  const bool negative = n < 0;
  std::string digits = std::to_string(n);
  // The sign comes off the text, not the number, so even the lowest 64-bit value works and no
  // comma follows the minus.
  if (negative) digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 8910000 gets one with 6 and with 3
    // left.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

void warn_made_up(const char* filename, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  char text[512];
  // Longer text is cut to 511 characters.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // One call, so the line is whole even where console text is kept for later.
  console_error("pelmora: %s: %s\n", filename, text);
}

void warn_colours_beyond_map(const char* filename, std::int64_t count, int map_size) {
  if (count <= 0) return;
  const bool one = count == 1;
  warn_made_up(filename, "%s %s beyond the %d entr%s of the colour map; %s made up",
               grouped(count).c_str(), one ? "pixel has a colour index" : "pixels have colour indices",
               map_size, map_size == 1 ? "y" : "ies", one ? "its colour is" : "their colours are");
}

bool refused_as_mostly_missing(std::int64_t held, std::int64_t claimed) {
  // The quotient is rounded up without multiplying held, which could overflow: a claim of 1048577
  // bytes needs 1049 held.
  if (claimed <= claim_always_read || held >= claimed / claimed_per_byte_held +
                                                 (claimed % claimed_per_byte_held != 0 ? 1 : 0))
    return false;
  note_failure(
      "the file holds %s bytes of the %s bytes of pixel data its header claims, less than 1 in"
      " %lld; the picture is refused",
      grouped(held).c_str(), grouped(claimed).c_str(), static_cast<long long>(claimed_per_byte_held));
  return true;
}
