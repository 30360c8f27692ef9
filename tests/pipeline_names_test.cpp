/*
 * Checks how an input word becomes the names of its JPEG and its page. Without a pattern, the word
 * and the weight go straight to one function for each name. With a pattern, the pattern is checked
 * first and then expanded, and the page's name is made from the finished JPEG name, not from the
 * word. Only the last test makes files, since whether two names reach one file depends on what
 * lies behind them.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "driver/file_keys.h"
#include "driver/pipeline.h"
#include "tests/support/temp_dir.h"

namespace {

// The weight takes at least two digits, so 5 gives pic.g05; the page's name holds no weight.
struct NameCase { const char* word; int weight; const char* jpeg; const char* ps; };
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.word; }
class OutputNames : public testing::TestWithParam<NameCase> {};
TEST_P(OutputNames, FromTheWordAndTheWeight) {
  const NameCase& c = GetParam();
  EXPECT_EQ(jpeg_output_name(c.word, c.weight), c.jpeg);
  EXPECT_EQ(ps_output_name(c.word), c.ps);
}
// The digits replace the last two characters, so photo.jpeg at 45 becomes photo.jp45. A backslash
// does not end a folder here: in ..\a.tga the first dot opens the name, which leaves only .ps for
// the page.
INSTANTIATE_TEST_SUITE_P(Cases, OutputNames, testing::Values(
    NameCase{"mountain.jpg", 45, "mountain.j45", "mountain.ps"},
    NameCase{"photo.jpeg", 45, "photo.jp45", "photo.ps"},
    NameCase{"pic.gif", 5, "pic.g05", "pic.ps"},
    NameCase{"my.photo.bmp", 45, "my.photo.b45", "my.ps"},
    NameCase{"scan", 45, "sc45", "scan.ps"},
    NameCase{"pics\\a.tga", 45, "pics\\a.t45", "pics\\a.ps"},
    NameCase{"..\\a.tga", 45, "..\\a.t45", ".ps"},
    // The first dot of the file's own name, not of a folder before it.
    NameCase{"./a.jpg", 70, "./a.j70", "./a.ps"},
    NameCase{"./dir/pic.jpg", 70, "./dir/pic.j70", "./dir/pic.ps"},
    NameCase{"v1.2/photo.jpg", 70, "v1.2/photo.j70", "v1.2/photo.ps"},
    NameCase{"/home/a.b/x.jpg", 70, "/home/a.b/x.j70", "/home/a.b/x.ps"},
    NameCase{"dir.d/scan", 45, "dir.d/sc45", "dir.d/scan.ps"},
    NameCase{"a.b/.hidden", 45, "a.b/.hidd45", "a.b/.ps"},
    NameCase{"ab", 45, "45", "ab.ps"},
    // Too short to replace two characters: the digits are appended.
    NameCase{"a", 45, "a45", "a.ps"},
    // Only the file name's characters are replaced, never the folder's '/'.
    NameCase{"sub/b", 45, "sub/b45", "sub/b.ps"},
    NameCase{"./a", 70, "./a70", "./a.ps"},
    NameCase{"sub/ab", 45, "sub/45", "sub/ab.ps"},
    NameCase{"sub/", 45, "sub/45", "sub/.ps"},
    NameCase{"", 45, "45", ".ps"}));

TEST(OutputNames, LongWordsHaveNoLimit) {
  const std::string word = std::string(500, 'x') + ".jpg";
  EXPECT_EQ(jpeg_output_name(word, 45), std::string(500, 'x') + ".j45");
  EXPECT_EQ(ps_output_name(word), std::string(500, 'x') + ".ps");
}

TEST(OutputNames, FromAPattern) {
  struct Case { const char* pattern; const char* file; int weight; const char* jpeg; const char* page; };
  const Case cases[] = {
      {"%n-%w.jpg", "photo.jpg", 45, "photo-45.jpg", "photo-45.ps"},
      {"%n", "archive.tar.gz", 5, "archive.tar", "archive.ps"},  // only the last extension goes
      {"%n.jpg", ".hidden", 70, ".hidden.jpg", ".hidden.ps"},    // a leading dot starts no extension
      {"%n_%w%%", "scan", 7, "scan_07%", "scan_07%.ps"},
      {"%w%n%w", "a.b", 99, "99a99", "99a99.ps"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(output_name_problem(c.pattern), nullptr) << c.pattern;
    const std::string jpeg = patterned_name(c.pattern, c.file, c.weight);
    EXPECT_EQ(jpeg, c.jpeg) << c.pattern;
    // Extensions go twice on this path: %n turns archive.tar.gz into archive.tar, and the page
    // then loses .tar too.
    EXPECT_EQ(page_name_for(jpeg), c.page) << c.pattern;
  }
  EXPECT_EQ(page_name_for("out/v1.2/photo"), "out/v1.2/photo.ps");  // a folder's dot is not the name's
  // %%n is a literal percent sign and an n, so it names no picture, just like %w.jpg; %N shows
  // that case counts.
  for (const char* refused : {"", "%w.jpg", "%%n.jpg", "%n%", "%n-%x", "a/%n", "%N"})
    EXPECT_NE(output_name_problem(refused), nullptr) << refused;
}

TEST(IsSameFile, ComparesTheFilesNotTheNames) {
  TempDir dir;
  const std::string a = dir.write("a.jpg", {1, 2, 3});
  // The same bytes as a.jpg in a file of its own, so comparing contents would wrongly match them.
  const std::string b = dir.write("b.jpg", {1, 2, 3});
  const std::string link = dir.file("link.j45");
  std::filesystem::create_hard_link(a, link);
  EXPECT_TRUE(is_same_file(a.c_str(), a.c_str()));
  EXPECT_TRUE(is_same_file(a.c_str(), link.c_str()));
  EXPECT_TRUE(is_same_file(a.c_str(), (dir.path() / "." / "a.jpg").c_str()));
  EXPECT_FALSE(is_same_file(a.c_str(), b.c_str()));
  // A name with no file behind it gives false.
  EXPECT_FALSE(is_same_file(a.c_str(), dir.file("none").c_str()));
}

}  // namespace
