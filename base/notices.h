// What a reader says about a damaged file, in bounded measure.
//
// A damaged file can repeat one fault once per byte (a stray byte between GIF
// blocks, say): a notice given for each would grow with the file, so a notice
// that may repeat is shown the first few times as it stands and then summed up in
// one line. And a fault the reader mends by making something up (pixels past the
// end of the file, colours beyond the map) is said once per picture, on standard
// error, naming the picture: "pelmora: NAME: what was made up".
#pragma once

#include <cstdint>
#include <string>

// A notice that may repeat within one picture. The first `shown` are printed by
// the caller as they stand; the rest are only counted, and `summary` (a format
// with one %lld, the number held back) is printed once by finish().
class RepeatedNotice {
 public:
  // Ten: a damaged but real file has a handful of stray bytes, and ten lines show
  // their values; junk repeats without end, and ten lines say it is junk.
  static constexpr int default_shown = 10;

  explicit RepeatedNotice(const char* summary, int shown = default_shown)
      : summary_{summary}, shown_{shown} {}

  // True when the caller is to print this occurrence (one of the first few);
  // false when it was only counted.
  bool show() { return ++count_ <= shown_; }
  // Prints the summary line when any were held back, and starts counting afresh
  // for the next picture.
  void finish();
  std::int64_t count() const { return count_; }

 private:
  const char* summary_;
  int shown_;
  std::int64_t count_ = 0;
};

// A count written with its thousands apart: 8910000 as "8,910,000".
std::string grouped(std::int64_t n);

// Prints "pelmora: NAME: " and the formatted text as one line on standard error:
// the warning for a picture that was read with something made up.
[[gnu::format(printf, 2, 3)]] void warn_made_up(const char* filename, const char* format, ...);

// The warning for pixels whose colour index lies beyond the colour map: "N pixels
// have colour indices beyond the M entries of the colour map; their colours are made
// up". Nothing when count is 0.
void warn_colours_beyond_map(const char* filename, std::int64_t count, int map_size);

// A picture whose data are mostly missing is refused rather than made up: an 18-byte
// header can claim 16000 x 16000 pixels, all of them white, and every later stage
// would then work on 768 MB that the file never held. A file must hold at least 1
// byte of pixel data for every 1000 bytes its header claims (the bytes of its pixels
// stored plainly), so a file costs at most 1000 times its size; run-length data never
// come near that when they are whole (a Targa packet gives at most 128 pixels from a
// header byte and one pixel, a BMP run 255 pixels from 2 bytes). A claim of up to
// 1 MiB is read whatever the file holds: its work is too small to matter.
constexpr std::int64_t claimed_per_byte_held = 1000;
constexpr std::int64_t claim_always_read = std::int64_t{1} << 20;

// True when `held` bytes of pixel data are too few for a claim of `claimed` bytes;
// the refusal is then noted as the word's failure (base/word_failure).
bool refused_as_mostly_missing(std::int64_t held, std::int64_t claimed);
