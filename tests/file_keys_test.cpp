#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/file_keys.h"
#include "tests/support/temp_dir.h"

namespace {

// An output's key is made before the output is written and compared with keys made
// after, so a name must have one key whether its file exists yet or not, under
// every way of writing it.
TEST(FileKeys, OneNameOneKeyBeforeAndAfterTheFileIsWritten) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "d");
  std::filesystem::create_directory_symlink("d", dir.path() / "ln");
  const std::vector<std::string> names = {dir.file("d/x.j70"), dir.file("./d/x.j70"), dir.file("d//x.j70"),
                                          dir.file("d/../d/x.j70"), dir.file("ln/x.j70")};
  const FileKey before = key_of(names[0]);
  EXPECT_FALSE(before.exists);
  for (const std::string& name : names) EXPECT_EQ(key_of(name).path, before.path) << name;
  dir.write("d/x.j70", {1});
  for (const std::string& name : names) {
    const FileKey after = key_of(name);
    EXPECT_TRUE(after.exists) << name;
    EXPECT_EQ(after.path, before.path) << name;
    EXPECT_TRUE(same_file(before, after)) << name;
  }
  EXPECT_FALSE(same_file(before, key_of(dir.file("d/x.j45"))));
}

TEST(FileKeys, AHardLinkIsTheSameFileOnlyWhileBothExist) {
  TempDir dir;
  const std::string a = dir.write("a.jpg", {1, 2});
  std::filesystem::create_hard_link(a, dir.file("b.jpg"));
  EXPECT_TRUE(same_file(key_of(a), key_of(dir.file("b.jpg"))));
  EXPECT_FALSE(same_file(key_of(dir.file("c.jpg")), key_of(dir.file("d.jpg"))));
}

}  // namespace
