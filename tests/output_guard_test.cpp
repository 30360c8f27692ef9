// The built pelmora never writes over a file its own words name, nor over an
// output an earlier word wrote for another picture; --output-name; the page's
// title. Every run is made one at a time and with --jobs, with the same result.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/capture.h"
#include "tests/support/jpeg_check.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A folder of small JPEGs, each of its own width so that an output tells whose it is.
void make_folder(const TempDir& dir) {
  const auto jpeg = [&](const std::string& name, int width) {
    write_test_jpeg(dir.file(name), width, 8, 3, banded_samples(width, 8, 3, static_cast<unsigned>(width)));
  };
  jpeg("pic10", 20);
  jpeg("pic45", 30);
  jpeg("x.jpg", 24);
  jpeg("x.jpe", 32);
  jpeg("p.jpg", 16);
  jpeg("p.bmp", 40);  // a JPEG whatever its name says: pictures are told by their bytes
  jpeg("photo.jpg", 48);
  jpeg("photo.png", 56);
  jpeg("a", 12);
  fs::create_directory(dir.path() / "sub");
  jpeg("sub/b", 14);
  dir.write("x.jpz", {'n', 'o', 't', 'e'});  // no picture
  dir.write("sub70", {'k', 'e', 'e', 'p'});  // beside the folder sub, not a picture of the run
  fs::create_directory_symlink(".", dir.path() / "alias");
  fs::create_hard_link(dir.path() / "pic45", dir.path() / "hard");
  fs::create_directory(dir.path() / "out");
}

std::map<std::string, std::vector<std::uint8_t>> contents(const fs::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file() && !entry.is_symlink())
      files[fs::relative(entry.path(), dir).string()] = read_file_bytes(entry.path().string());
  return files;
}

std::string text_of(const std::string& name) {
  const std::vector<std::uint8_t> bytes = read_file_bytes(name);
  return {bytes.begin(), bytes.end()};
}

struct GuardCase {
  const char* name;
  std::vector<std::string> words;
  int status;
  std::vector<std::string> errors;  // lines standard error must hold
  std::vector<std::string> intact;  // files the run must leave as they were
  std::map<std::string, int> made;  // outputs and the width of the picture they hold
  std::vector<std::string> absent;  // names nothing may be written to
};
void PrintTo(const GuardCase& c, std::ostream* os) { *os << c.name; }

class Guard : public testing::TestWithParam<GuardCase> {};

TEST_P(Guard, KeepsEveryPictureOfTheRunAndGivesOneResultWithJobs) {
  const GuardCase& c = GetParam();
  TempDir one;
  make_folder(one);
  const auto before = contents(one.path());
  const RunResult r = run_pelmora(c.words, one.path().string());
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& line : c.errors) EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << r.err;
  const auto after = contents(one.path());
  for (const std::string& name : c.intact) EXPECT_EQ(after.at(name), before.at(name)) << name;
  for (const auto& [name, width] : c.made) EXPECT_EQ(decode_jpeg_for_check(one.file(name)).width, width) << name;
  for (const std::string& name : c.absent) EXPECT_FALSE(fs::exists(one.path() / name)) << name;

  for (const char* jobs : {"--jobs=2", "--jobs=4"}) {
    SCOPED_TRACE(jobs);
    TempDir many;
    make_folder(many);
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), jobs);
    const RunResult parallel = run_pelmora(words, many.path().string());
    EXPECT_EQ(parallel.status, r.status);
    EXPECT_EQ(parallel.out, r.out);
    EXPECT_EQ(parallel.err, r.err);
    EXPECT_EQ(contents(many.path()), after);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, Guard, testing::Values(
    GuardCase{"a_later_picture", {"45", "./pic10", "./pic45"}, 2,
              {"pelmora: ./pic10: not worked: its output ./pic45 would replace the picture ./pic45 of this run",
               "not writing ./pic45: it is the input picture"},
              {"pic45"}, {}, {"pic10.j45"}},
    GuardCase{"an_earlier_picture", {"45", "pic45", "./pic10"}, 2,
              {"pelmora: ./pic10: not worked: its output ./pic45 would replace the picture pic45 of this run"},
              {"pic45"}, {}, {}},
    GuardCase{"through_a_link_to_its_folder", {"45", "./pic10", "alias/pic45"}, 2,
              {"pelmora: ./pic10: not worked: its output ./pic45 would replace the picture alias/pic45 of"
               " this run"},
              {"pic45"}, {}, {}},
    GuardCase{"under_another_name", {"45", "./pic10", "hard"}, 2,
              {"pelmora: ./pic10: not worked: its output ./pic45 would replace the picture hard of this run"},
              {"pic45", "hard"}, {{"ha45", 30}}, {}},
    // A picture lost as an option's value is still the user's file.
    GuardCase{"named_as_a_value", {"box", "./pic45", "45", "./pic10"}, 2,
              {"pelmora: ./pic45: taken as the value of box; give box a value before it, as in box 3 ./pic45",
               "pelmora: ./pic10: not worked: its output ./pic45 would replace the picture ./pic45 of this run"},
              {"pic45"}, {}, {}},
    GuardCase{"two_pictures_one_output", {"45", "x.jpg", "x.jpe", "x.jpg"}, 2,
              {"pelmora: x.jpe: not worked: its output x.j45 would replace that of x.jpg"},
              {"x.jpe"}, {{"x.j45", 24}}, {}},
    // A word that wrote nothing keeps no later one from the name.
    GuardCase{"an_earlier_word_that_wrote_nothing", {"45", "x.jpz", "x.jpe"}, 2, {},
              {}, {{"x.j45", 32}}, {}},
    GuardCase{"two_pictures_one_page", {"postscript", "p.jpg", "p.bmp"}, 2,
              {"pelmora: p.bmp: not worked: its output p.ps would replace that of p.jpg"},
              {}, {{"p.j70", 16}}, {"p.b70"}},
    // The digits replace the file name's last characters, or follow a name of one.
    GuardCase{"short_file_names", {"sub/b", "./a"}, 1, {}, {"sub70"}, {{"sub/b70", 14}, {"a70", 12}}, {".70"}},
    // A word that reads an earlier word's output is worked after it, as before.
    GuardCase{"an_earlier_output_read_again", {"x.jpg", "50", "x.j70"}, 1, {},
              {}, {{"x.j70", 24}, {"x.j50", 24}}, {}},
    GuardCase{"output_name", {"--output-name=%n-%w.jpg", "postscript", "45", "photo.jpg", "50", "./x.jpe"}, 1,
              {}, {"photo.jpg"}, {{"photo-45.jpg", 48}, {"x-50.jpg", 32}}, {"photo.j45", "photo.ps"}},
    GuardCase{"output_name_in_a_folder", {"--output-dir=out", "--output-name=100%%_%n", "sub/b", "x.jpe"}, 1,
              {}, {}, {{"out/100%_b", 14}, {"out/100%_x", 32}}, {}},
    GuardCase{"output_name_onto_a_picture", {"--output-name=%n.jpg", "photo.png", "photo.jpg", "x.jpg"}, 2,
              {"pelmora: photo.png: not worked: its output photo.jpg would replace the picture photo.jpg of this run",
               "not writing photo.jpg: it is the input picture"},
              {"photo.jpg", "photo.png", "x.jpg"}, {}, {}},
    GuardCase{"output_name_of_two_pictures", {"--output-name=%n.j", "x.jpg", "x.jpe"}, 2,
              {"pelmora: x.jpe: not worked: its output x.j would replace that of x.jpg"}, {}, {{"x.j", 24}}, {}},
    GuardCase{"output_name_whose_page_is_the_jpeg", {"--output-name=%n.ps", "postscript", "x.jpg"}, 2,
              {"pelmora: x.jpg: not worked: its EPS page and its JPEG would both be x.ps"}, {}, {}, {"x.ps"}}),
  [](const testing::TestParamInfo<GuardCase>& p) { return std::string{p.param.name}; });

// Files of an earlier run that no word names are replaced, as ever.
TEST(Guard, ReplacesTheOutputsOfEarlierRuns) {
  TempDir dir;
  make_folder(dir);
  ASSERT_EQ(run_pelmora({"x.jpg"}, dir.path().string()).status, 1);
  ASSERT_EQ(run_pelmora({"x.jpe"}, dir.path().string()).status, 1);
  EXPECT_EQ(decode_jpeg_for_check(dir.file("x.j70")).width, 32);
}

TEST(OutputName, ABadPatternRefusesTheRunBeforeAnyPicture) {
  TempDir dir;
  make_folder(dir);
  const auto before = contents(dir.path());
  for (const char* option : {"--output-name", "--output-name=", "--output-name=out-%w.jpg",
                             "--output-name=%n-%x.jpg", "--output-name=%n%", "--output-name=sub/%n.jpg",
                             "--output-name=%%n.jpg"}) {
    const RunResult r = run_pelmora({option, "x.jpg"}, dir.path().string());
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.out, "") << option;
    EXPECT_TRUE(r.err.starts_with(std::string{"pelmora: "} + option + ": ")) << r.err;
  }
  EXPECT_EQ(contents(dir.path()), before);
}

// The page's title is its own file name, wherever the page is written.
TEST(PageTitle, IsTheFileNameOfThePage) {
  struct Case { std::vector<std::string> words; std::string page, title; };
  const std::vector<Case> cases = {
      {{"postscript", "./photo.jpg"}, "photo.ps", "photo.ps"},
      {{"postscript", "alias/sub/b"}, "sub/b.ps", "b.ps"},
      {{"--output-dir=out", "postscript", "photo.jpg"}, "out/photo.ps", "photo.ps"},
      {{"--output-name=%n-%w.jpg", "postscript", "./photo.jpg"}, "photo-70.ps", "photo-70.ps"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    make_folder(dir);
    const RunResult r = run_pelmora(c.words, dir.path().string());
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string page = text_of(dir.file(c.page));
    EXPECT_EQ(page.rfind("%!PS-Adobe-2.0 EPSF-2.0\n%%Creator: pelmora\n%%Title: " + c.title + "\n", 0), 0u)
        << c.page;
  }
}

}  // namespace
