// The floors and the circle check of scripts/check_layers.py: small source trees
// made here show each rule catching what it is for, and pelmora's own tree and
// object files keep both rules.
#include <gtest/gtest.h>

#include <ostream>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const fs::path script = fs::path{PELMORA_SOURCE_DIR} / "scripts" / "check_layers.py";

struct Checked {
  int status = -1;
  std::string text;
};

// Runs the check with the given arguments (each quoted for the shell).
Checked check_layers(const std::vector<std::string>& args) {
  std::string command = "python3 '" + script.string() + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " 2>&1";
  Checked result;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return result;
  char buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, out)) > 0) result.text.append(buf, got);
  const int wstatus = ::pclose(out);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
}

bool have(const char* tool) {
  return std::system(("command -v " + std::string{tool} + " >/dev/null 2>&1").c_str()) == 0;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A source tree of the given files, each with the given text.
using Tree = std::vector<std::pair<std::string, std::string>>;
void write_tree(const fs::path& root, const Tree& files) {
  for (const auto& [name, text] : files) {
    fs::create_directories((root / name).parent_path());
    std::ofstream{root / name} << text;
  }
}

std::string includes(const std::string& header) { return "#include \"" + header + "\"\n"; }

struct TreeCase {
  const char* what;
  Tree files;
  int status;
  std::vector<std::string> said;  // parts of what the check prints
};
void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.what; }

class LayersOfATree : public testing::TestWithParam<TreeCase> {};

TEST_P(LayersOfATree, AreJudged) {
  if (!have("python3")) GTEST_SKIP() << "python3 is not installed";
  const TreeCase& c = GetParam();
  TempDir dir;
  write_tree(dir.path(), c.files);
  const Checked r = check_layers({dir.path().string()});
  EXPECT_EQ(r.status, c.status) << r.text;
  for (const std::string& part : c.said) EXPECT_TRUE(contains(r.text, part)) << part << "\n" << r.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, LayersOfATree, testing::Values(
    TreeCase{"every include down, no circle",
             {{"base/a.h", ""}, {"base/a.cpp", includes("base/a.h")},
              {"io/r.h", includes("base/a.h")}, {"io/r.cpp", includes("io/r.h") + includes("base/a.h")},
              {"image/s.h", ""}, {"driver/p.cpp", includes("io/r.h") + includes("image/s.h")}},
             0, {"no circle"}},
    // Each source includes the next one's header: no header includes another, and
    // still the three files call each other round.
    TreeCase{"three files of one folder in a circle",
             {{"driver/a.h", ""}, {"driver/b.h", ""}, {"driver/c.h", ""},
              {"driver/a.cpp", includes("driver/a.h") + includes("driver/b.h")},
              {"driver/b.cpp", includes("driver/b.h") + includes("driver/c.h")},
              {"driver/c.cpp", includes("driver/c.h") + includes("driver/a.h")}},
             1, {"driver/a, driver/b, driver/c", "driver/a -> driver/b -> driver/c -> driver/a",
                 "driver/c.cpp:2: driver/c includes driver/a.h"}},
    TreeCase{"a header and a source using each other",
             {{"driver/rows.h", includes("driver/pipeline.h")}, {"driver/pipeline.h", ""},
              {"driver/pipeline.cpp", includes("driver/pipeline.h") + includes("driver/rows.h")}},
             1, {"driver/pipeline -> driver/rows -> driver/pipeline"}},
    TreeCase{"an include up the floors",
             {{"base/a.cpp", includes("io/r.h")}, {"io/r.h", ""}},
             1, {"base/a.cpp:1: base/a includes io/r, which is not on a lower floor"}},
    TreeCase{"io and image including each other's floor",
             {{"io/r.cpp", includes("image/s.h")}, {"image/s.h", ""}},
             1, {"io/r includes image/s, which is not on a lower floor"}}));

// Calls that no include shows: each file declares the other's function by hand.
TEST(LayersOfObjects, FindACircleOfCallsWithoutIncludes) {
  if (!have("python3") || !have("nm") || !have("c++")) GTEST_SKIP() << "python3, nm or c++ missing";
  TempDir dir;
  const fs::path src = dir.path() / "src";
  const fs::path objects = dir.path() / "build" / "core.dir";
  write_tree(src, {{"driver/a.cpp", "int g(int);\nint f(int n) { return n > 0 ? g(n - 1) : 0; }\n"},
                   {"driver/b.cpp", "int f(int);\nint g(int n) { return n > 0 ? f(n - 1) : 1; }\n"},
                   {"driver/c.cpp", "int f(int);\nint h() { return f(3); }\n"}});
  fs::create_directories(objects / "driver");
  for (const char* name : {"a", "b", "c"}) {
    const std::string compile = "c++ -c '" + (src / "driver" / (std::string{name} + ".cpp")).string() +
                                "' -o '" + (objects / "driver" / (std::string{name} + ".cpp.o")).string() + "'";
    ASSERT_EQ(std::system(compile.c_str()), 0) << compile;
  }
  const Checked by_includes = check_layers({src.string()});
  EXPECT_EQ(by_includes.status, 0) << by_includes.text;
  const Checked r = check_layers({src.string(), "--objects", (dir.path() / "build").string()});
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_TRUE(contains(r.text, "these modules call each other in circles: driver/a, driver/b")) << r.text;
  EXPECT_TRUE(contains(r.text, "driver/b calls driver/a (f(int))")) << r.text;
  EXPECT_FALSE(contains(r.text, "driver/c,")) << r.text;  // it calls into the circle, it is not in it
}

// pelmora itself: its sources' includes and the calls between its object files.
TEST(LayersOfPelmora, EveryIncludePointsDownAndNothingCallsInACircle) {
  if (!have("python3") || !have("nm")) GTEST_SKIP() << "python3 or nm is not installed";
  const fs::path build_dir = fs::path{PELMORA_BIN}.parent_path();
  const Checked r = check_layers({PELMORA_SOURCE_DIR, "--objects", build_dir.string()});
  EXPECT_EQ(r.status, 0) << r.text;
}

}  // namespace
