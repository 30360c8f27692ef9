// The hint for a long option that is none, and advice that can be pasted into a shell.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "driver/long_options.h"
#include "driver/shell_words.h"

namespace {

struct HintCase {
  const char* word;
  const char* hint;  // "" when no option is near enough
};
void PrintTo(const HintCase& c, std::ostream* os) { *os << c.word; }

class NearestLongOption : public testing::TestWithParam<HintCase> {};

TEST_P(NearestLongOption, NamesTheOptionMeantOrNone) {
  EXPECT_EQ(nearest_long_option(GetParam().word), GetParam().hint);
}

INSTANTIATE_TEST_SUITE_P(Cases, NearestLongOption, testing::Values(
    HintCase{"--ouput-dir=out", "--output-dir=DIR"},  // a letter left out; the value is no part of it
    HintCase{"--output_dir", "--output-dir=DIR"},     // one mistyped
    HintCase{"--out-dir=x", "--output-dir=DIR"},      // three of ten letters
    HintCase{"--jbos=4", "--jobs=N"},                 // two swapped
    HintCase{"--quite", "--quiet"},
    HintCase{"--JOBS", "--jobs=N"},                   // case is not an option's
    HintCase{"--progres", "--progress"},
    HintCase{"--max", "--max-pixels=N"},              // the beginning of one option
    HintCase{"--posix", "--posix-status"},
    HintCase{"--p", ""},                              // too short to begin one
    HintCase{"--fast", ""},                           // another word
    HintCase{"--verbose", ""},
    HintCase{"--", ""}));

struct QuoteCase {
  const char* word;
  const char* typed;
};
void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.word; }

class ShellQuoted : public testing::TestWithParam<QuoteCase> {};

TEST_P(ShellQuoted, CanBePastedAsOneWord) { EXPECT_EQ(shell_quoted(GetParam().word), GetParam().typed); }

INSTANTIATE_TEST_SUITE_P(Cases, ShellQuoted, testing::Values(
    QuoteCase{"./boxer.jpg", "./boxer.jpg"},
    QuoteCase{"./my photo.jpg", "'./my photo.jpg'"},
    QuoteCase{"./it's.jpg", "'./it'\\''s.jpg'"},
    QuoteCase{"./$HOME*.jpg", "'./$HOME*.jpg'"},
    QuoteCase{"~x", "'~x'"},
    QuoteCase{"", "''"}));

}  // namespace
